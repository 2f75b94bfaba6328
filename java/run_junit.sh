#!/usr/bin/env bash
# Runs the JUnit console launcher on a JVM with -Xcheck:jni and fails when the
# launcher fails or when the JVM wrote any JNI check warning or error, which
# -Xcheck:jni reports without failing the program itself.
#   run_junit.sh JAVA [JVM and launcher arguments...]
set -u
java=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$java" -Xcheck:jni "$@" >"$log" 2>&1
status=$?
cat "$log"
if grep -E 'WARNING in native method|WARNING: JNI|FATAL ERROR in native method|JNI local refs|checked JNI' "$log" >/dev/null; then
  echo "run_junit.sh: the JVM reported JNI warnings (above)"
  status=1
fi
exit $status
