#!/usr/bin/env bash
# Every include of the plug-in, the tool and the stand-in host stays within the
# layers: a folder includes only itself and the folders below it.
#
#   hostapi/    the host's tables, their wrappers, the load-time binding (ground)
#   decoder/    only itself
#   container/  hostapi/
#   stream/     hostapi/, decoder/, container/
#   plugin/     everything of the plug-in (the roof)
#   stand_in_host/  only itself
#
# The tool (tools/) reaches the plug-in and the host only through their public
# headers, plugin/zelkalac.h and stand_in_host/include/. Its code lives in
# rooms, each of which includes itself and the rooms below it, lowest first:
#
#   tools/console/   messages on standard error, their filter, interrupts
#   tools/output/    sample formats, the WAV/RF64 header, the output file, MD5
#   tools/cli/       the options and their parsing
#   tools/tags/      the input's tags for the WAV (and the TagLib module)
#   tools/source/    how a stream is made from an input, and its facts
#   tools/job/       one input's decode record, its damage list, the progress bar
#   tools/split/     the split decode, its join window, the in-order reader
#   tools/commands/  decode, info and test, and main (the roof)
#
# No C or C++ file sits in tools/ outside a room.
#
# The plug-in's folders may also use the host's public headers
# (stand_in_host/include/), never the stand-in host's internals, the tool, the
# tests or anything else. Includes are resolved as the compiler resolves them
# (beside the including file, then from the root and stand_in_host/include/);
# system headers are not looked at.
# A header generated at configuration (zelkalac_version.h) stands where its
# template NAME.in lies.
# With a directory argument, that tree is checked instead of this repository.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

tool_public="plugin/zelkalac.h stand_in_host/include"
declare -A allowed=(
  [hostapi]="hostapi stand_in_host/include"
  [decoder]="decoder"
  [container]="container hostapi stand_in_host/include"
  [stream]="stream hostapi decoder container stand_in_host/include"
  [plugin]="plugin hostapi decoder container stream stand_in_host/include"
  [tools/console]="tools/console $tool_public"
  [tools/output]="tools/output tools/console $tool_public"
  [tools/cli]="tools/cli tools/output tools/console $tool_public"
  [tools/tags]="tools/tags tools/output tools/console $tool_public"
  [tools/source]="tools/source tools/cli tools/output tools/console $tool_public"
  [tools/job]="tools/job tools/source tools/tags tools/cli tools/output tools/console $tool_public"
  [tools/split]="tools/split tools/job tools/source tools/tags tools/cli tools/output tools/console
                 $tool_public"
  [tools/commands]="tools/commands tools/split tools/job tools/source tools/tags tools/cli
                    tools/output tools/console $tool_public"
  [stand_in_host]="stand_in_host"
)

# The place an included file belongs to: stand_in_host/include or plugin/zelkalac.h for
# the public headers, the room for the tool's files, else the first folder of
# its path from the root.
place_of() {
  case $1 in
    stand_in_host/include/*) echo stand_in_host/include ;;
    plugin/zelkalac.h) echo plugin/zelkalac.h ;;
    tools/*/*) local room=${1#tools/}; echo "tools/${room%%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "(root)" ;;
  esac
}

# Prints the path from the root of the file that `#include <name>` (quoted:
# 1, angle brackets: 0) in file $1 names, or nothing for a system header.
resolve() {
  local file=$1 name=$2 quoted=$3 candidate
  local -a places=()
  [ "$quoted" = 1 ] && places+=("$(dirname "$file")")
  places+=(. stand_in_host/include)
  for dir in "${places[@]}"; do
    candidate="$dir/$name"
    if [ -f "$candidate" ] || [ -f "$candidate.in" ]; then
      realpath -m --relative-to=. "$candidate"
      return
    fi
  done
  [ "$quoted" = 1 ] && echo "(missing)/$name"
  return 0
}

failures=0
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      number=${line%%:*}
      text=${line#*:}
      if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        target=$(resolve "$file" "${BASH_REMATCH[1]}" 1)
      elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
        target=$(resolve "$file" "${BASH_REMATCH[1]}" 0)
      else
        continue
      fi
      [ -n "$target" ] || continue
      place=$(place_of "$target")
      ok=0
      for permitted in ${allowed[$layer]}; do
        [[ $place == "$permitted" || $place == "$permitted"/* ]] && ok=1
      done
      if [[ $target == "(missing)/"* ]]; then
        echo "$file:$number: includes ${target#*/}, which is not in the tree"
        failures=$((failures + 1))
      elif [ "$ok" = 0 ]; then
        echo "$file:$number: $layer/ includes $target (allowed: ${allowed[$layer]})"
        failures=$((failures + 1))
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$layer" -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) -print0)
done

# Every source of the tool is in a room.
while IFS= read -r -d '' file; do
  room=$(place_of "$file")
  if [ -z "${allowed[$room]+set}" ]; then
    echo "$file: the tool's file is in no room of the layers"
    failures=$((failures + 1))
  fi
done < <(find tools -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) -print0 2>/dev/null)

if [ "$failures" != 0 ]; then
  echo "includes against the layers: $failures"
  exit 1
fi
echo "layers: ok"
