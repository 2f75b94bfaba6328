#!/usr/bin/env bash
# Every include of the plug-in, the tool and the stand-in host stays within the
# layers: a folder includes only itself and the folders below it.
#
#   hostapi/    the host's tables, their wrappers, the load-time binding (ground)
#   decoder/    only itself
#   container/  hostapi/
#   stream/     hostapi/, decoder/, container/
#   plugin/     everything of the plug-in (the roof)
#   tools/      only the public headers: plugin/zelkalac.h and host/include/
#   host/       only itself
#
# The plug-in's folders may also use the host's public headers (host/include/),
# never the stand-in host's internals, the tool, the tests or anything else.
# Includes are resolved as the compiler resolves them (beside the including
# file, then from the root and host/include/); system headers are not looked at.
# A header generated at configuration (zelkalac_version.h) stands where its
# template NAME.in lies.
# With a directory argument, that tree is checked instead of this repository.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

declare -A allowed=(
  [hostapi]="hostapi host/include"
  [decoder]="decoder"
  [container]="container hostapi host/include"
  [stream]="stream hostapi decoder container host/include"
  [plugin]="plugin hostapi decoder container stream host/include"
  [tools]="tools plugin/zelkalac.h host/include"
  [host]="host"
)

# The place an included file belongs to: host/include or plugin/zelkalac.h for
# the public headers, else the first folder of its path from the root.
place_of() {
  case $1 in
    host/include/*) echo host/include ;;
    plugin/zelkalac.h) echo plugin/zelkalac.h ;;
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
  places+=(. host/include)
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

if [ "$failures" != 0 ]; then
  echo "includes against the layers: $failures"
  exit 1
fi
echo "layers: ok"
