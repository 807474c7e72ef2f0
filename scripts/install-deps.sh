#!/bin/bash
# Installs the Debian packages quorvin needs to build (and, with --test, the
# tools and services its test suite uses) when any of them is missing.
set -euo pipefail

build_packages=(build-essential cmake pkg-config gettext libgtkmm-3.0-dev libayatana-appindicator3-dev
  libjson-glib-dev librsvg2-bin imagemagick)
# The tray checks twelve commands at every start and stops when one is missing:
# rsync (rsync), /sbin/blkid (util-linux), df cp rm touch ln sync (coreutils),
# mount umount (mount), fuser (psmisc), crontab (cron); it looks them up with
# `which` (debianutils).
run_packages=(udisks2 pkexec polkitd cryptsetup-bin libnotify-bin xdg-utils procps psmisc util-linux dbus rsync cron debianutils
  coreutils mount)
test_packages=(googletest libgtest-dev xvfb xauth udev dbus-x11 notification-daemon xfsprogs btrfs-progs fdisk
  xdotool x11-utils gnupg xfce4-panel desktop-file-utils xorriso genisoimage iputils-ping iproute2 file clang libclang-rt-14-dev)

packages=("${build_packages[@]}" "${run_packages[@]}")
[ "${1:-}" = "--test" ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q || true
# A package a release does not carry is skipped, not fatal.
if ! "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  for p in "${missing[@]}"; do "${sudo[@]}" apt-get install -y -q --no-install-recommends "$p" || true; done
fi
