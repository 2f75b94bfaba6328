#!/usr/bin/env bash
# The plug-in exports exactly its public functions and needs no C++ run time.
set -euo pipefail
lib=$1
allowed='^(ZELK_ALAC_StreamCreateFile|ZELK_ALAC_StreamCreateURL|ZELK_ALAC_StreamCreateFileUser|ZELKplugin|Java_com_brenvik_zelk_ZELKALAC_ZELK_1ALAC_1StreamCreate(File|URL|FileUser))$'
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then echo "unexpected exports in $lib:"; echo "$bad"; exit 1; fi
if readelf -d "$lib" | grep NEEDED | grep -Ev 'libzelk\.so|libc\.so' ; then
  echo "unexpected run-time dependency in $lib"; exit 1
fi
for sym in ZELK_GetVersion ZELK_GetConfigPtr; do
  nm -D --undefined-only "$lib" | grep -qw "$sym" || { echo "$lib does not import $sym"; exit 1; }
done
echo "exports of $lib: ok"
