#!/usr/bin/env bash
# visor-run as a CI job runs it, with no display: hello_xr reaches FOCUSED on
# the private headset and X server and visor-run exits with its code; a
# program's exit code comes back unchanged; two runs side by side each get
# their own port, display and headset; everything started is stopped, also
# when visor-run itself is stopped.
# Usage: visor_run_test.sh VISOR_RUN VISOR_INFO
set -uo pipefail
visor_run=$1 visor_info=$2
work=$(mktemp -d /tmp/lvr-visor-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY XR_RUNTIME_JSON LVR_SERVICE_ADDRESS
passed=0 failed=0
check() { # description, then the command
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
ready_pid() { sed -n 's/^ok ready .* pid=\([0-9]*\).*/\1/p' "$1/tracking-service.log"; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# Exit codes: the program's, and visor-run's own.
while read -r expected what; do
  eval "args=($what)"
  "$visor_run" --logs "$work/code" "${args[@]}" </dev/null >/dev/null 2>"$work/code.err"
  code=$?
  check "visor-run $what exits $expected (was $code)" test "$code" -eq "$expected"
done <<'EOF_TABLE'
1 -- false
0 -- true
7 -- sh -c 'exit 7'
143 -- sh -c 'kill -TERM $$'
127 -- no-such-program-here
2 --model hx3 -- true
2 --panel-at 10 -- true
2 --
EOF_TABLE

echo "exit codes: $SECONDS s"
# hello_xr: its input a pipe held open until the panel's screenshot shows
# its picture (its own output is not line-buffered into a file, so the
# screenshot is what says it runs); then it ends (hello_xr ends at the end of
# its input).
drawn() { (($(identify -format '%k' "$work/hello/panel.png" 2>/dev/null || echo 0) > 16)); }
mkfifo "$work/input"
"$visor_run" --logs "$work/hello" -- hello_xr -g OpenGL <"$work/input" >"$work/hello.out" 2>&1 &
run_pid=$!
exec 3>"$work/input"
deadline=$((SECONDS + 600))
while ((SECONDS < deadline)) && kill -0 "$run_pid" 2>/dev/null && ! drawn; do sleep 0.5; done
exec 3>&-
wait "$run_pid"
code=$?
check "visor-run -- hello_xr -g OpenGL exits 0 (was $code)" test "$code" -eq 0
check "hello_xr reaches FOCUSED" grep -q 'XR_SESSION_STATE_VISIBLE->XR_SESSION_STATE_FOCUSED' "$work/hello.out"
check "hello_xr runs on the Lentis runtime" grep -q 'RuntimeName=Lentis Visor runtime' "$work/hello.out"
check "visor-run names the logs' folder" grep -qF "visor-run: hello_xr exited with 0; the hx2's logs are in $work/hello" "$work/hello.out"
check "visor-run names the screenshot" grep -qF "visor-run: the panel's last screenshot: $work/hello/panel.png" "$work/hello.out"
colours=$(identify -format '%k %w %h' "$work/hello/panel.png" 2>/dev/null)
check "the screenshot is the HX2's panel with hello_xr's picture on it (colours, width, height: $colours)" \
  bash -c '[[ $1 =~ ^([0-9]+)\ 1920\ 1080$ ]] && ((BASH_REMATCH[1] > 16))' _ "$colours"
service_pid=$(ready_pid "$work/hello")
check "the service is stopped" gone "${service_pid:-0}"
[[ $failed -eq 0 ]] || { tail -n 30 "$work/hello.out"; cat "$work/hello/tracking-service.log"; }

echo "hello_xr: $SECONDS s"
# Two runs side by side: each its own display, port and headset.
show='echo "display=$DISPLAY address=$LVR_SERVICE_ADDRESS"; echo "socket=${DISPLAY#:} $(stat -c %i /tmp/.X11-unix/X${DISPLAY#:})"
  "$0" | grep -o "HmdKind_HX[12]"; sleep 2'
"$visor_run" --model hx1 --logs "$work/one" -- sh -c "$show" "$visor_info" </dev/null >"$work/one.out" 2>&1 &
one=$!
"$visor_run" --model hx2 --logs "$work/two" -- sh -c "$show" "$visor_info" </dev/null >"$work/two.out" 2>&1 &
two=$!
wait "$one"; one_code=$?
wait "$two"; two_code=$?
check "both side-by-side runs exit 0 ($one_code, $two_code)" test "$one_code$two_code" = 00
first=$(grep '^display=' "$work/one.out") second=$(grep '^display=' "$work/two.out")
check "each run has a display and an address ($first | $second)" \
  bash -c '[[ $1 =~ ^display=:[0-9]+\ address=127\.0\.0\.1:[0-9]+$ && $2 =~ ^display=:[0-9]+\ address=127\.0\.0\.1:[0-9]+$ ]]' _ "$first" "$second"
check "the displays differ" test "${first%% *}" != "${second%% *}"
check "the ports differ" test "${first##* }" != "${second##* }"
check "the first run's program sees its HX1" grep -qx HmdKind_HX1 "$work/one.out"
check "the second run's program sees its HX2" grep -qx HmdKind_HX2 "$work/two.out"
for run in one two; do
  # The X socket the run's program saw is gone (or another server's now).
  read -r display inode < <(sed -n 's/^socket=\(.*\)$/\1/p' "$work/$run.out")
  check "run $run's Xvfb is stopped" \
    test "$(stat -c %i "/tmp/.X11-unix/X${display:-none}" 2>/dev/null || echo gone)" != "${inode:-none}"
  check "run $run's service is stopped" gone "$(ready_pid "$work/$run")"
done
[[ $failed -eq 0 ]] || cat "$work/one.out" "$work/two.out"

echo "side by side: $SECONDS s"
# --headless: no X server for the program.
out=$("$visor_run" --headless --logs "$work/headless" -- sh -c 'echo "display=${DISPLAY-none}"' </dev/null 2>/dev/null)
check "--headless leaves the program without a display ($out)" test "$out" = "display=none"

# visor-run stopped by SIGTERM stops the program and the service.
"$visor_run" --logs "$work/stopped" -- sleep 300 </dev/null >/dev/null 2>&1 &
run_pid=$!
for _ in $(seq 100); do [[ -n "$(ready_pid "$work/stopped" 2>/dev/null)" ]] && break; sleep 0.1; done
sleep 0.5
sleeper=$(pgrep -P "$run_pid" -x sleep)
kill -TERM "$run_pid"; wait "$run_pid"; code=$?
check "visor-run stopped by SIGTERM exits 143 (was $code)" test "$code" -eq 143
check "its program is stopped" gone "${sleeper:-0}"
check "its service is stopped" gone "$(ready_pid "$work/stopped")"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
