#!/usr/bin/env bash
# The packages as a Debian user meets them, in the scratch root
# (make_scratch_root.sh), never on the machine running the tests: install
# them with apt; find the OpenXR runtime through the update-alternatives
# link (hello_xr with no XR_RUNTIME_JSON); the user units as systemd reads
# them and enabled with systemctl --user; the service started by the first
# connection to the socket unit's address, reading the user's options file;
# visor-run with no display; reinstall (an upgrade's scripts), remove and
# purge, after which no file of theirs and no alternative is left.
# It runs in mount and network namespaces of its own, so /proc, /dev/shm,
# /tmp, port 30322 and the X sockets inside are the test's alone.
# Usage: scratch_root_test.sh PACKAGE_DIR ROOT_DIR
set -uo pipefail
packages=$(cd "$1" && pwd) root=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

if [[ -f "$root.unavailable" ]]; then
  cat "$root.unavailable"
  echo "skipped: the packages were not installed anywhere"
  exit 77
fi
[[ -d "$root/usr/bin" ]] || { echo "FAILED: no scratch root at $root"; exit 1; }
if [[ -z "${LVR_SCRATCH_NAMESPACE:-}" ]]; then
  exec env LVR_SCRATCH_NAMESPACE=1 unshare --mount --net --fork --propagation private "$0" "$@"
fi

started=$SECONDS
passed=0 failed=0
check() { # description, then the command
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
# A command in the root, with a clean environment; started in the background
# as "${in_root[@]}" COMMAND &, its process is the command itself (chroot and
# env exec it).
# The user's files (options, values, Mesa's shader cache) stay in /tmp/home.
in_root=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home XDG_CACHE_HOME=/tmp/home/.cache
         LANG=C.UTF-8)
inside() { "${in_root[@]}" "$@"; }
background_pids=()
cleanup() {
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${background_pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

ip link set lo up
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
mkdir -p "$root/tmp/debs" "$root/tmp/home" "$root/tmp/out"
cp "$packages"/*.deb "$root/tmp/debs/"
debs=$(cd "$root" && ls tmp/debs/*.deb | sed 's|^|/|')
names=$(for deb in "$packages"/*.deb; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
echo "packages: $names"

# Every file outside the package manager's own records, caches and logs, and
# the alternatives' records.
files_now() {
  inside find / -xdev | grep -vP '^/var/(cache|log|lib/apt)/|^/var/lib/dpkg/(?!alternatives)|^/etc/ld\.so\.cache$' | sort
}
files_now >"$root.before"

# Install with apt: every dependency must already be in the root, which has
# no network here.
if ! inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $debs \
    >"$root.install.log" 2>&1; then
  tail -n 20 "$root.install.log"
  echo "FAILED: apt-get install of the packages"
  exit 1
fi
installed=$(inside dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' $names | grep -c '^ii ')
check "apt installs all five packages" test "$installed" -eq 5
manifest=/usr/share/openxr/1/lvr_openxr.json
alternative() { inside update-alternatives --query openxr-active-runtime 2>/dev/null | sed -n 's/^Value: //p'; }
check "the runtime is the system's OpenXR runtime through update-alternatives" test "$(alternative)" = "$manifest"
check "/etc/xdg/openxr/1/active_runtime.json leads to the manifest" \
  test "$(inside readlink -f /etc/xdg/openxr/1/active_runtime.json)" = "$manifest"
for unit in tracking-service.socket tracking-service.service; do
  check "the user unit $unit is installed" test -f "$root/usr/lib/systemd/user/$unit"
done
for page in tracking-service visor-info visor-run; do
  check "the manual page of $page is installed" test -f "$root/usr/share/man/man1/$page.1.gz"
done

# Runs a command in the root, its input a pipe held open until `ready` (a
# command) succeeds or 10 minutes pass, then ends its input (hello_xr then
# ends); prints its exit code (124: it did not end within 2 minutes).
run_until() { # output file, ready command, then the command
  local out=$1 ready=$2; shift 2
  local fifo=$root/tmp/input-$RANDOM
  mkfifo "$fifo"
  "${in_root[@]}" "$@" <"$fifo" >"$out" 2>&1 &
  local pid=$!
  exec 7>"$fifo"
  local deadline=$((SECONDS + 600))
  while ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null && ! $ready; do sleep 0.5; done
  exec 7>&-
  local code=0
  deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null; do sleep 0.5; done
  kill "$pid" 2>/dev/null && code=124
  wait "$pid" || code=$?
  rm -f "$fifo"
  echo "$code"
}
focused() { grep -q 'XR_SESSION_STATE_FOCUSED' "$hello_log"; }
# visor-run's screenshot shows more than a blank panel.
panel_drawn() { (($(inside identify -format '%k' /tmp/out/visor-run/panel.png 2>/dev/null || echo 0) > 16)); }

# The user units as systemd reads them, and the user's own command to enable
# the socket (its --now needs a running user manager).
verify_log=$root/tmp/out/units-verify.log
inside env XDG_RUNTIME_DIR=/tmp systemd-analyze --user --man=no verify \
  /usr/lib/systemd/user/tracking-service.socket /usr/lib/systemd/user/tracking-service.service >"$verify_log" 2>&1
code=$?
check "systemd verifies the user units with no word (was $code)" test "$code" -eq 0 -a ! -s "$verify_log"
[[ -s "$verify_log" ]] && cat "$verify_log"
inside systemctl --user enable tracking-service.socket >/dev/null 2>&1
check "systemctl --user enable tracking-service.socket succeeds" \
  test "$(inside systemctl --user is-enabled tracking-service.socket)" = enabled
check "enabling links the socket into the user's sockets.target" \
  test -L "$root/tmp/home/.config/systemd/user/sockets.target.wants/tracking-service.socket"

# The service as the socket unit starts it. systemd cannot run as the user's
# service manager in a chroot, so systemd's own socket activator listens on
# the unit's ListenStream and starts the unit's ExecStart at the first
# connection, passing the socket as systemd does.
listen=$(sed -n 's/^ListenStream=//p' "$root/usr/lib/systemd/user/tracking-service.socket")
exec_start=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/user/tracking-service.service")
echo "socket unit: ListenStream=$listen ExecStart=$exec_start (started by systemd-socket-activate)"
mkdir -p "$root/tmp/home/.config/Lentis"
printf '# the user options file\nmodel = hx1\npanel-at = 1920,0\nmotion = still\n' \
  >"$root/tmp/home/.config/Lentis/tracking-service.conf"
"${in_root[@]}" systemd-socket-activate -l "$listen" -E HOME $exec_start >"$root.service.log" 2>&1 &
activator=$!
background_pids+=("$activator")
for _ in $(seq 100); do grep -q "^Listening on" "$root.service.log" && break; sleep 0.1; done
check "the socket is listening" grep -q "^Listening on" "$root.service.log"
check "no service runs before a connection" test "$(readlink "/proc/$activator/exe")" != "$root$exec_start"

"${in_root[@]}" Xvfb :5 -screen 0 3840x1080x24 -nolisten tcp -noreset >"$root.xvfb.log" 2>&1 &
background_pids+=("$!")
for _ in $(seq 100); do [[ -S "$root/tmp/.X11-unix/X5" ]] && break; sleep 0.1; done
standin=$(inside dpkg -L lvr-tools | grep 'libvidmode_standin\.so$')
hello_log=$root/tmp/out/hello_xr.log
# stdbuf: hello_xr's lines reach the log as they are written.
code=$(run_until "$hello_log" focused env DISPLAY=:5 LD_PRELOAD="$standin" stdbuf -oL hello_xr -g OpenGL)
check "hello_xr with no XR_RUNTIME_JSON exits 0 (was $code)" test "$code" -eq 0
check "hello_xr reaches FOCUSED" grep -q 'XR_SESSION_STATE_VISIBLE->XR_SESSION_STATE_FOCUSED' "$hello_log"
check "hello_xr runs on the Lentis runtime" grep -q 'RuntimeName=Lentis Visor runtime' "$hello_log"
check "the first connection started the service, which took the options file (an HX1)" \
  grep -q 'System Properties: Name=Lentis Visor HX1' "$hello_log"
check "the socket activator became the installed service" test "$(readlink "/proc/$activator/exe")" = "$root$exec_start"
kill "$activator"
wait "$activator" 2>/dev/null
service_code=$?
check "the service ends with 0 on SIGTERM (was $service_code)" test "$service_code" -eq 0
check "the service's log has no error" bash -c "! grep -i error '$root.service.log'"
[[ $failed -eq 0 ]] || { cat "$root.service.log"; tail -n 30 "$hello_log"; }

# visor-run as installed: no display, its own service, Xvfb and stand-in;
# hello_xr's input ends once the panel's screenshot shows its picture.
run_log=$root/tmp/out/visor-run.log
code=$(run_until "$run_log" panel_drawn visor-run --logs /tmp/out/visor-run -- hello_xr -g OpenGL)
check "visor-run -- hello_xr -g OpenGL exits 0 (was $code)" test "$code" -eq 0
check "hello_xr under visor-run reaches FOCUSED" grep -q 'XR_SESSION_STATE_VISIBLE->XR_SESSION_STATE_FOCUSED' "$run_log"
check "visor-run names where its logs are" grep -q '^visor-run: hello_xr exited with 0; .* /tmp/out/visor-run' "$run_log"
check "visor-run's screenshot shows hello_xr's picture" panel_drawn
[[ $failed -eq 0 ]] || tail -n 30 "$run_log"

# An upgrade's scripts (the same version again), then remove and purge.
inside env DEBIAN_FRONTEND=noninteractive dpkg -i $debs >"$root.reinstall.log" 2>&1
check "reinstalling runs the upgrade's scripts without error" test $? -eq 0
check "the alternative stays through an upgrade" test "$(alternative)" = "$manifest"
inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q $names >"$root.remove.log" 2>&1
check "apt-get remove succeeds" test $? -eq 0
check "removing the runtime gives the choice back (no alternative)" test -z "$(alternative)"
# apt no longer knows packages installed from files once they are removed.
inside env DEBIAN_FRONTEND=noninteractive dpkg --purge $names >"$root.purge.log" 2>&1
check "dpkg --purge succeeds" test $? -eq 0
files_now >"$root.after"
left=$(diff "$root.before" "$root.after")
check "purging leaves no file and no alternative behind" test -z "$left"
[[ -z "$left" ]] || echo "$left" | head -n 20

echo "scratch root test: $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
