#!/usr/bin/env bash
# Builds the Debian packages with scripts/package and checks them: the five
# packages at the project's version, what each holds, their computed
# dependencies, the OpenXR runtime's maintainer scripts, and lintian without
# errors. The scratch-root test installs what this leaves in PACKAGE_DIR.
# Usage: package_build_test.sh SOURCE_DIR PACKAGE_DIR VERSION
set -uo pipefail
source=$1 out=$2 version=$3
passed=0 failed=0
check() { # description, then the command
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

start=$SECONDS
if ! LVR_PACKAGE_DIR=$out "$source/scripts/package"; then
  echo "FAILED: scripts/package"
  exit 1
fi
echo "scripts/package: $((SECONDS - start)) s"

deb() { echo "$out/${1}_${version}_amd64.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
holds() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|' | grep -qx "$2"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch

# What each package holds (a path per line after the package's name).
while read -r package paths; do
  check "$package is built at version $version" test -f "$(deb "$package")"
  for path in $paths; do
    check "$package holds $path" holds "$package" "${path//@LIB@/$lib}"
  done
  check "$package has its copyright file" holds "$package" "/usr/share/doc/$package/copyright"
done <<'EOF_TABLE'
liblvr1 @LIB@/liblvr.so.1 @LIB@/liblvr.so.1.1.0
liblvr-dev /usr/include/lvr/visor.h @LIB@/liblvr.so @LIB@/liblvr.a @LIB@/pkgconfig/lvr.pc @LIB@/cmake/lvr/lvrConfig.cmake
lvr-tracking-service /usr/bin/tracking-service /usr/share/man/man1/tracking-service.1.gz /usr/lib/systemd/user/tracking-service.socket /usr/lib/systemd/user/tracking-service.service
lvr-openxr-runtime @LIB@/lvr/liblvr_openxr.so /usr/share/openxr/1/lvr_openxr.json /etc/xdg/openxr/1/
lvr-tools /usr/bin/visor-info /usr/bin/visor-run @LIB@/lvr/libvidmode_standin.so /usr/share/man/man1/visor-info.1.gz /usr/share/man/man1/visor-run.1.gz
EOF_TABLE
check "exactly five packages" test "$(ls "$out"/*.deb | wc -l)" -eq 5
check "liblvr1 does not hold the development link" bash -c "! dpkg-deb -c '$(deb liblvr1)' | grep -q 'liblvr\.so ->\|liblvr\.so$'"
check "liblvr1 declares its library (shlibs)" \
  bash -c "dpkg-deb -I '$(deb liblvr1)' shlibs | grep -qx 'liblvr 1 liblvr1 (>= $version)'"
check "liblvr1 refreshes the linker cache by trigger" \
  bash -c "dpkg-deb -I '$(deb liblvr1)' triggers | grep -qx 'activate-noawait ldconfig'"

# Dependencies: computed from the libraries each program links, and between
# the packages from the components.
check "liblvr1 depends on libc6 and libX11 (computed)" bash -c "[[ '$(field liblvr1 Depends)' == *'libc6 (>='*'libx11-6'* ]]"
check "lvr-openxr-runtime depends on liblvr1 and OpenGL" \
  bash -c "[[ '$(field lvr-openxr-runtime Depends)' == *'liblvr1 (= $version)'*'libglx0'* ]]"
check "lvr-tracking-service depends on libsystemd0" bash -c "[[ '$(field lvr-tracking-service Depends)' == *libsystemd0* ]]"
check "lvr-tools depends on the service, the runtime and cairo" \
  bash -c "[[ '$(field lvr-tools Depends)' == *lvr-openxr-runtime*lvr-tracking-service*libcairo2* ]]"

# The OpenXR runtime's maintainer scripts: the alternative offered on
# configure, withdrawn on remove, kept through an upgrade.
scripts=$(mktemp -d)
dpkg-deb -e "$(deb lvr-openxr-runtime)" "$scripts"
check "postinst offers the alternative" \
  grep -q 'update-alternatives --install /etc/xdg/openxr/1/active_runtime.json openxr-active-runtime' "$scripts/postinst"
check "prerm withdraws it on remove only" grep -q '"$1" = remove' "$scripts/prerm"
for script in "$scripts"/postinst "$scripts"/prerm; do
  check "$(basename "$script") is valid sh" sh -n "$script"
done
rm -rf "$scripts"

# Lintian: no errors (warnings are printed).
report=$(lintian --fail-on error "$out"/*.deb 2>&1)
lintian_code=$?
echo "$report" | grep -E '^[EW]:' || true
check "lintian reports no errors" test "$lintian_code" -eq 0
check "lintian's report has no E: line" bash -c '! grep -q "^E:"' <<<"$report"

for package in liblvr1 liblvr-dev lvr-tracking-service lvr-openxr-runtime lvr-tools; do
  echo "$package $(du -k "$(deb "$package")" | cut -f1) KiB, installed $(field "$package" Installed-Size) KiB; Depends: $(field "$package" Depends)"
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
