#!/usr/bin/env bash
# Runs an OpenGL test of the sanitizer build: lsan_tracer_retry.sh PROGRAM ARGS...
#
# LeakSanitizer checks for leaks as the process ends, from a tracer thread
# that stops the process and scans its memory. In processes that have loaded
# Mesa's software OpenGL, that tracer itself now and then dies (about one run
# in 250 on a loaded 2-core machine: "Tracer caught signal 11: addr=0xff8",
# a read while it scans the loaded libraries' data) after the test has passed.
# That is the sanitizer failing, not the test and not a leak: when the test
# passed, no leak was reported and the tracer died, and only then, the test
# runs once more, so a test passes only with a leak check that was carried
# out to the end. Any other failure stands as it is.
set -uo pipefail
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" >"$output" 2>&1
status=$?
cat "$output"
if [[ $status -ne 0 ]] && grep -q "LeakSanitizer has encountered a fatal error" "$output" &&
  grep -q '^\[  PASSED  \]' "$output" && ! grep -q '^\[  FAILED  \]' "$output" &&
  ! grep -q "ERROR: LeakSanitizer: detected memory leaks" "$output"; then
  echo "== LeakSanitizer's tracer failed, not the test: running it once more"
  "$@"
  status=$?
fi
exit $status
