#!/usr/bin/env bash
# Builds a Release tree, installs it into a temporary prefix and uses the
# prefix alone, from a folder of its own, as an application would: the tool,
# the README's C example built with pkg-config and with find_package, and the
# README's Java example on the JVM. Then checks that the installed plug-in
# exports what it always did, has no run path, and holds no path of this
# machine's source or build tree; that one version is everywhere (the header's
# macros, the plug-in's record, pkg-config, the CMake package, the jar, the
# tool); and that the licence, the changelog and the reference are installed.
#   check_install.sh BUILD_DIR [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:?usage: check_install.sh BUILD_DIR [JOBS]}")
jobs=${2:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF \
  -DZELK_BUILD_BENCH=OFF -DZELK_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
cmake --build "$build" --target docs >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
work=$scratch/app
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
cp samples/sample.m4a "$work/"
plugin=$prefix/lib/libzelkalac.so

fail() { echo "check_install: $*" >&2; exit 1; }
# expect WHAT EXPECTED ACTUAL
expect() { [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"; }
# The fenced block of the README that starts with ```LANG under HEADING.
readme_block() {
  awk -v heading="$1" -v fence="\`\`\`$2" '
    $0 == heading { in_section = 1; next }
    /^## / { in_section = 0 }
    in_section && $0 == fence { in_block = 1; next }
    in_block && /^```$/ { exit }
    in_block { print }' "$root/README.md"
}

doc=share/doc/zelkalac
for f in lib/libzelkalac.so include/zelkalac.h include/zelkalac_version.h \
         lib/cmake/zelkalac/zelkalacConfig.cmake lib/pkgconfig/zelkalac.pc \
         share/java/zelkalac.jar bin/zelkalac lib/zelkalac/libzelk.so lib/zelkalac/libzelkalac_tags.so \
         include/zelkalac/zelk.h share/man/man1/zelkalac.1 \
         share/bash-completion/completions/zelkalac share/zsh/site-functions/_zelkalac \
         share/fish/vendor_completions.d/zelkalac.fish \
         $doc/LICENSE $doc/CHANGELOG.md $doc/html/index.html $doc/html/zelkalac_8h.html; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
cmp -s LICENSE "$prefix/$doc/LICENSE" || fail "$doc/LICENSE differs from LICENSE"
grep -q '^MIT License$' "$prefix/$doc/LICENSE" || fail "$doc/LICENSE is not the MIT licence"

echo "== installed plug-in"
scripts/check_exports.sh "$plugin"
for f in "$plugin" "$build/libzelkalac.so"; do
  ! readelf -d "$f" | grep -E 'RPATH|RUNPATH' || fail "$f has a run path"
done
! readelf -d "$prefix/lib/zelkalac/libzelk.so" | grep -E 'RPATH|RUNPATH' ||
  fail "the installed host has a run path"
# shellcheck disable=SC2016 # the run path's own $ORIGIN, not expanded
expect "run path of bin/zelkalac" '$ORIGIN/../lib:$ORIGIN/../lib/zelkalac' \
  "$(readelf -d "$prefix/bin/zelkalac" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
readelf -n "$plugin" | grep -q 'Build ID' || fail "$plugin has no build id"
! readelf -S "$plugin" | grep -q '\.debug_' || fail "$plugin carries debug information"
for dir in "$root" "$build"; do
  for f in "$plugin" "$prefix/lib/zelkalac/libzelk.so" "$prefix/bin/zelkalac"; do
    ! grep -qaF "$dir" "$f" || fail "$f holds the build machine's path $dir"
  done
done
echo "no run path, no build path, build id: ok"

cd "$work"
echo "== bin/zelkalac"
info=$("$prefix/bin/zelkalac" info sample.m4a)
for line in "sample rate: 44100" "channels: 2" "frames: 132300" "decoded bytes: 529200"; do
  grep -qxF "$line" <<<"$info" || fail "zelkalac info: no line '$line' in:"$'\n'"$info"
done
# The tag reader is found in lib/zelkalac/: info says nothing on standard error.
errors=$("$prefix/bin/zelkalac" info sample.m4a 2>&1 >/dev/null)
[ -z "$errors" ] || fail "zelkalac info: $errors"
"$prefix/bin/zelkalac" decode sample.m4a -o sample.wav
expect "size of sample.wav" $((44 + 529200)) "$(stat -c %s sample.wav)"
"$prefix/bin/zelkalac" decode sample.m4a --source host -o host.wav
cmp -s sample.wav host.wav || fail "the host's own creation path decoded the sample differently"
echo "info and decode: ok"
python3 "$root/tools/manual/check_manual.py" "$prefix/bin/zelkalac" "$prefix/share/man/man1/zelkalac.1"
bash -n "$prefix/share/bash-completion/completions/zelkalac" || fail "the bash completion does not parse"

echo "== C example with pkg-config"
readme_block "## Using the library from C" c >app.c
[ -s app.c ] || fail "no C example in the README"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc -Wall -Werror app.c $(pkg-config --cflags --libs zelkalac) -o app
expect "app (pkg-config)" "132300 frames at 44100 Hz" \
  "$(LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/zelkalac" ./app sample.m4a)"
echo ok

# A moved install: pkg-config names the new place.
moved=$scratch/moved
cp -a "$prefix" "$moved"
moved_flags=$(PKG_CONFIG_PATH=$moved/lib/pkgconfig pkg-config --cflags --libs zelkalac)
grep -qF -- "-I$moved/" <<<"$moved_flags" && ! grep -qF -- "$prefix/" <<<"$moved_flags" ||
  fail "pkg-config of a moved install: $moved_flags"
rm -rf "$moved"

echo "== C example with find_package"
mkdir cmake-app
cp app.c cmake-app/
readme_block "## Using the library from C" cmake >cmake-app/CMakeLists.txt
cmake -S cmake-app -B cmake-app/build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build cmake-app/build >/dev/null
expect "app (find_package)" "132300 frames at 44100 Hz" "$(cmake-app/build/app sample.m4a)"
echo ok

echo "== one version"
cat >version.c <<'C'
#include "zelk.h"
#include "zelkalac.h"
#include <stdio.h>
#if ZELKALAC_VERSION != ((ZELKALAC_VERSION_MAJOR << 24) | (ZELKALAC_VERSION_MINOR << 16) | \
                         (ZELKALAC_VERSION_PATCH << 8) | ZELKALAC_VERSION_TWEAK)
#error "ZELKALAC_VERSION is not its four components"
#endif
int main(void) {
    const ZELK_PLUGININFO *info = (const ZELK_PLUGININFO *)ZELKplugin(0);
    printf("%d.%d.%d.%d\n%s\n%s\n", ZELKALAC_VERSION_MAJOR, ZELKALAC_VERSION_MINOR,
           ZELKALAC_VERSION_PATCH, ZELKALAC_VERSION_TWEAK, ZELKALAC_VERSION_STRING,
           info && info->version == ZELKALAC_VERSION ? "record" : "the record differs");
    return 0;
}
C
# shellcheck disable=SC2046
cc -Wall -Werror version.c $(pkg-config --cflags --libs zelkalac) -o version
version=$(pkg-config --modversion zelkalac)
expect "version macros, string and the plug-in's record" "$version"$'\n'"$version"$'\n'record \
  "$(LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/zelkalac" ./version)"
expect "CMake package version" "set(PACKAGE_VERSION \"$version\")" \
  "$(grep -o 'set(PACKAGE_VERSION "[^"$]*")' "$prefix/lib/cmake/zelkalac/zelkalacConfigVersion.cmake")"
expect "zelkalac --version" "zelkalac $version (plug-in $version," \
  "$("$prefix/bin/zelkalac" --version | head -n 1 | cut -d' ' -f1-4)"
expect "the jar's Implementation-Version" "Implementation-Version: $version" \
  "$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())' \
     "$prefix/share/java/zelkalac.jar" META-INF/MANIFEST.MF | tr -d '\r' | grep '^Implementation-Version:')"
echo "$version everywhere: ok"

echo "== Java example"
readme_block "## Using the library from Java" java >Play.java
jar=$prefix/share/java/zelkalac.jar
javac -cp "$jar" Play.java
expect "Play" "529200 bytes of 16-bit samples" \
  "$(java -Djava.library.path="$prefix/lib:$prefix/lib/zelkalac" -cp "$jar:." Play sample.m4a)"
echo ok
echo "install into $prefix and use from outside the tree: ok"
