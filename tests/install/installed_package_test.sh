#!/usr/bin/env bash
# Installs the runtime into a private prefix, checks that liblvr.so exports the
# visor functions of the public header and nothing else, builds the C example
# against the installed copy (CMake package shared and static, pkg-config) and
# runs each build, and the installed visor-info command, against a real
# tracking-service.
# Usage: installed_package_test.sh BUILD_DIR SOURCE_DIR TRACKING_SERVICE
set -euo pipefail
build=$1 source=$2 service_program=$3
work=$(mktemp -d /tmp/lvr-install-XXXXXX)
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0
check() { # description, then the command
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name liblvr.so | head -1)")

# The exported symbols are exactly the functions the header declares.
exported=$(nm -D --defined-only "$libdir/liblvr.so" | awk '{print $3}' | sort)
declared=$(grep -oE '\bvisor[A-Za-z]+\(' "$prefix/include/lvr/visor.h" | tr -d '(' | sort -u)
check "liblvr.so exports only the visor functions" test "$exported" = "$declared"
check "the header declares the functions" test "$(echo "$declared" | wc -l)" -ge 20
check "static library installed" test -f "$libdir/liblvr.a"
check "CMake package installed" test -f "$libdir/cmake/lvr/lvrConfig.cmake"
visor_info=$prefix/bin/visor-info
check "visor-info installed" test -x "$visor_info"
visor_info_lvr=$(ldd "$visor_info" | awk '$1 == "liblvr.so.1" {print $3}')
check "visor-info runs on the installed liblvr.so" \
  test -n "$visor_info_lvr" -a "$(readlink -f "$visor_info_lvr")" = "$(readlink -f "$libdir/liblvr.so.1")"
help=$("$visor_info" --help) && help_code=0 || help_code=$?
check "visor-info --help exits 0" test "$help_code" -eq 0
check "visor-info --help shows the usage" grep -q "^Usage: visor-info" <<<"$help"

# Builds: the CMake package (shared, static) and pkg-config.
for kind in shared static; do
  flag=OFF; [[ $kind == static ]] && flag=ON
  cmake -S "$source/examples" -B "$work/example-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DVISOR_EXAMPLE_STATIC=$flag >/dev/null
  check "example builds ($kind)" cmake --build "$work/example-$kind" >/dev/null
done
cc -std=c99 -Wall -Werror -pedantic "$source/examples/print_descriptor.c" -o "$work/example-pkg-config" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs lvr) -Wl,-rpath,"$libdir"
check "example builds (pkg-config)" test -x "$work/example-pkg-config"
check "the static build does not need liblvr.so" \
  bash -c "! ldd '$work/example-static/print_descriptor' | grep -q liblvr"

# Run each against the service.
mkdir -p "$work/state" "$work/data"
mkfifo "$work/control"
XDG_STATE_HOME=$work/state "$service_program" <"$work/control" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
exec 3>"$work/control"
for _ in $(seq 100); do grep -q "ok ready" "$work/service.out" && break; sleep 0.1; done
check "tracking-service ready" grep -q "ok ready" "$work/service.out"
for program in "$work/example-shared/print_descriptor" "$work/example-static/print_descriptor" "$work/example-pkg-config"; do
  out=$(XDG_DATA_HOME=$work/data "$program") || true
  check "$program opens the HX2" grep -q "kind 6" <<<"$out"
  check "$program reads eye poses" test "$(grep -c '^frame .* eye' <<<"$out")" -eq 6
done
out=$(XDG_DATA_HOME=$work/data "$visor_info") || true
check "visor-info describes the HX2" grep -q "^  kind  *6 (HmdKind_HX2)" <<<"$out"
check "visor-info names the library's version" grep -q "^  library  *1\.[0-9]*\.[0-9]*$" <<<"$out"

# The installed OpenXR runtime: its manifest names the library in the
# runtime's folder below liblvr.so's, which exports only the loader's two functions, and Khronos'
# loader reaches the HMD through it.
manifest=$prefix/share/openxr/1/lvr_openxr.json
check "OpenXR manifest installed" test -f "$manifest"
library_path=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["runtime"]["library_path"])' "$manifest")
check "the manifest names the installed runtime" \
  test "$(readlink -f "$(dirname "$manifest")/$library_path")" = "$(readlink -f "$libdir/lvr/liblvr_openxr.so")"
openxr_exported=$(nm -D --defined-only "$libdir/lvr/liblvr_openxr.so" | awk '{print $3}' | sort | tr '\n' ' ')
check "liblvr_openxr.so exports only the loader's functions" \
  test "$openxr_exported" = "xrGetInstanceProcAddr xrNegotiateLoaderRuntimeInterface "
out=$(XR_RUNTIME_JSON=$manifest XDG_DATA_HOME=$work/data openxr_runtime_list 2>&1) || true
check "the loader finds the HMD through the installed runtime" grep -q "systemName: Lentis Visor HX2" <<<"$out"
check "the installed runtime offers its extensions" grep -q "XR_MND_headless" <<<"$out"
exec 3>&-
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=

# The HMD life cycle in C99 against the installed library: the program starts,
# stops and restarts its own tracking-service (port 30322 is free again).
cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/tests/hmd/public_header_c_test.c" -o "$work/life-cycle" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs lvr) -Wl,-rpath,"$libdir"
out=$(XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data "$work/life-cycle" "$service_program" 2>/dev/null) || true
grep -q "^[0-9]* passed, 0 failed$" <<<"$out" || grep -E "FAILED|^\(|passed" <<<"$out" || true
check "the C99 life cycle against the installed library" grep -q "^[0-9]* passed, 0 failed$" <<<"$out"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
