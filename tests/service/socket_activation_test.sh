#!/usr/bin/env bash
# tracking-service started as systemd's socket unit starts it: systemd's own
# activator (systemd-socket-activate) listens, and the first connection
# starts the service with the listening socket passed as systemd passes it.
# The service must serve on that socket (a visor-info on the address finds
# the HMD) with the options of the user's options file, and refuse a socket
# it cannot serve on with one line and exit code 1.
# Usage: socket_activation_test.sh TRACKING_SERVICE VISOR_INFO
set -uo pipefail
service=$1 visor_info=$2
work=$(mktemp -d /tmp/lvr-activation-XXXXXX)
activator=""
cleanup() {
  [[ -z "$activator" ]] || { kill "$activator" 2>/dev/null; wait "$activator" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0
check() { # description, then the command
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
command -v systemd-socket-activate >/dev/null || { echo "FAILED: systemd-socket-activate (package systemd) is missing"; exit 1; }
free_port() { python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind(("::1", 0)); print(s.getsockname()[1])'; }
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME/Lentis"
printf 'model = hx1\nmotion = still\n' >"$XDG_CONFIG_HOME/Lentis/tracking-service.conf"

# start_activated ADDRESS: the activator listening on ADDRESS for the service.
start_activated() {
  systemd-socket-activate -l "$1" -E XDG_CONFIG_HOME -E XDG_STATE_HOME "$service" >"$work/service.log" 2>&1 &
  activator=$!
  for _ in $(seq 100); do grep -q "^Listening on" "$work/service.log" && break; sleep 0.1; done
}

port=$(free_port)
start_activated "[::1]:$port"
check "the activator listens" grep -q "^Listening on" "$work/service.log"
check "no service before the first connection" test "$(readlink "/proc/$activator/exe")" != "$(readlink -f "$service")"
out=$(LVR_SERVICE_ADDRESS="[::1]:$port" "$visor_info" 2>&1)
check "the first connection starts the service, which serves it" grep -q "HmdKind_HX1" <<<"$out"
check "the service runs in the activator's place" test "$(readlink "/proc/$activator/exe")" = "$(readlink -f "$service")"
check "it listens on the socket it was passed" grep -q "^ok ready model=hx1 address=\[::1\]:$port port=$port " "$work/service.log"
out=$(LVR_SERVICE_ADDRESS="[::1]:$port" "$visor_info" 2>&1)
check "a second program reaches the same service" grep -q "HmdKind_HX1" <<<"$out"
kill "$activator"; wait "$activator"; code=$?; activator=""
check "SIGTERM ends the activated service with 0 (was $code)" test "$code" -eq 0
[[ $failed -eq 0 ]] || cat "$work/service.log"

# An IPv4 socket is not one the service serves on: one line, exit code 1.
port=$(free_port)
start_activated "127.0.0.1:$port"
LVR_SERVICE_ADDRESS="127.0.0.1:$port" timeout 20 "$visor_info" >/dev/null 2>&1
wait "$activator"; code=$?; activator=""
check "a passed IPv4 socket ends the service with 1 (was $code)" test "$code" -eq 1
check "and says why" grep -q "^tracking-service: the socket systemd passed is not a listening IPv6 TCP socket" "$work/service.log"

# Started by hand, a faulty options file ends the service with its place.
printf 'model = hx1\npanel-at = 10\n' >"$XDG_CONFIG_HOME/Lentis/tracking-service.conf"
err=$("$service" --listen 127.0.0.1:0 </dev/null 2>&1 >/dev/null); code=$?
check "a faulty options file ends the service with 1 (was $code)" test "$code" -eq 1
check "naming the file and line" grep -qF "tracking-service: $XDG_CONFIG_HOME/Lentis/tracking-service.conf:2: --panel-at takes X,Y" <<<"$err"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
