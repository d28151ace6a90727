#!/usr/bin/env bash
# Makes the scratch root the package test installs into: a Debian 12 tree
# that mmdebstrap builds from Debian's packages, with apt and what the
# packages and the test's programs need (so installing the packages fetches
# nothing). Its tarball is kept beside it and reused while the list below is
# unchanged; the tree itself is unpacked afresh for each run.
# On failure the reason goes to DIR.unavailable and the test is skipped (77).
# Usage: make_scratch_root.sh DIR
set -uo pipefail
dir=$1
tarball=$dir.tar
stamp=$dir.stamp
unavailable=$dir.unavailable
packages=(
  libopenxr-utils libgl1-mesa-dri xvfb xauth x11-utils imagemagick
  systemd iproute2 procps
  libcairo2 libxrandr2 libgl1 libglx0 libsystemd0 libxxf86vm1 libx11-6 libstdc++6
)
suite=bookworm
mirrors=("deb http://deb.debian.org/debian $suite main" "deb http://deb.debian.org/debian $suite-updates main"
         "deb http://deb.debian.org/debian-security $suite-security main")
rm -rf "$dir" "$unavailable"

give_up() {
  echo "scratch root unavailable: $1" | tee "$unavailable"
  echo "The packages' install, socket activation and purge checks in a scratch root are skipped."
  exit 77
}

wanted="$suite ${packages[*]}"
if [[ ! -s "$tarball" || "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]]; then
  command -v mmdebstrap >/dev/null || give_up "mmdebstrap is not installed (scripts/setup installs it)"
  [[ $(id -u) -eq 0 ]] || give_up "making and entering a chroot needs root"
  rm -f "$tarball" "$stamp"
  echo "making the scratch root with mmdebstrap ($suite, apt variant, ${#packages[@]} packages)"
  start=$SECONDS
  if ! mmdebstrap --variant=apt --format=tar --include="$(IFS=,; echo "${packages[*]}")" "$suite" "$tarball.part" \
      "${mirrors[@]}" >"$dir.log" 2>&1; then
    tail -n 5 "$dir.log"
    rm -f "$tarball.part"
    give_up "mmdebstrap failed (log: $dir.log)"
  fi
  mv "$tarball.part" "$tarball"
  echo "$wanted" >"$stamp"
  echo "made in $((SECONDS - start)) s"
fi
mkdir -p "$dir"
tar -C "$dir" -xf "$tarball" || give_up "cannot unpack $tarball"
echo "scratch root ready: $dir ($(du -sm "$dir" | cut -f1) MiB)"
