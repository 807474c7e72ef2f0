#!/bin/bash
# Runs the suite of a build, made by root, once more as an ordinary account,
# the way someone who cloned the project would run it, and proves that the
# run left that account's home and the file system as they were. Run as root
# (scripts/test.sh does, after the root suites), inside scripts/testbed.sh so
# that udevd and the system bus are up; the account gets a test bed of its
# own for its display and session bus.
#
#   scripts/test-as-user.sh BUILD_DIR [JOBS]
#
# The account is QUORVIN_TEST_USER when set; else the system account
# quorvin-test, made here with its home /home/quorvin-test (the home the tray
# takes for a user) and removed again at the end. The build tree stays
# root's: the account reads it, and in a mount namespace of the run what the
# suite writes there (ctest's records in Testing, the test output and the
# manifests of `cmake --install`) are copies in a scratch place the account
# may write, and a checkout in a directory closed to others is reached there
# too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
[ "$(id -u)" -eq 0 ] || { echo "test-as-user: needs root" >&2; exit 1; }

account=${QUORVIN_TEST_USER:-quorvin-test}
made_account=0
scratch=$(mktemp -d /tmp/quorvin-as-user.XXXXXX)
cleanup() {
  rm -rf "$scratch"
  [ "$made_account" -eq 0 ] || userdel --remove "$account" 2>/dev/null || true
}
trap cleanup EXIT

if ! id -u "$account" >/dev/null 2>&1; then
  useradd --system --create-home --home-dir "/home/$account" --shell /bin/bash "$account"
  made_account=1
fi
home=$(getent passwd "$account" | cut -d: -f6)
writable=(Testing test-output install_manifest.txt install_manifest_images.txt)
for name in "${writable[@]}"; do
  case $name in
    *.txt) touch "$build/$name" "$scratch/$name" ;;
    *) mkdir -p "$build/$name" "$scratch/$name" ;;
  esac
  chown "$account:" "$scratch/$name"
done

# What the account could have changed: every entry of its home, and every
# entry anywhere else that it owns (the only ones it can make or write), as
# scripts/listing.sh lists them. Left out: the kernel's and the services'
# run-time trees, the checkout (build and test output), this script's scratch
# place and the tray's own per-run directories below /tmp/quorvin.
source "$top/scripts/listing.sh"
listing() {
  local prune=(\( -path /proc -o -path /sys -o -path /dev -o -path /run/udev -o -path /run/udisks2 -o -path /run/mount
    -o -path /run/blkid -o -path /var/lib/udisks2 -o -path "$top" -o -path "$build" -o -path "$scratch"
    -o -path /tmp/quorvin -o -path "$home" \) -prune)
  {
    list_entries "$home"
    list_entries / -xdev "${prune[@]}" -o -user "$account"
  } | sort -u -T "$scratch"
}
listing >"$scratch/before"

# In the run's mount namespace: when a directory above the checkout is closed
# to the account (a clone below /root, say), a tmpfs open to all covers the
# top-most such directory and holds only the checkout, bound back at its path.
# The machine's own directories keep their modes.
expose_checkout() {
  local dir=$top blocked=""
  while [ "$dir" != / ]; do
    dir=$(dirname "$dir")
    runuser -u "$account" -- test -x "$dir" || blocked=$dir
  done
  [ -n "$blocked" ] || return 0
  mkdir "$scratch/checkout"
  mount --bind "$top" "$scratch/checkout" &&
    mount -t tmpfs -o mode=0755 quorvin-checkout "$blocked" &&
    mkdir -p "$top" && mount --bind "$scratch/checkout" "$top"
}

status=0
unshare --mount --propagation slave bash -c '
  scratch=$1 build=$2 account=$3 home=$4 top=$5 jobs=$6; shift 6
  '"$(declare -f expose_checkout)"'
  expose_checkout || exit 1
  if ! runuser -u "$account" -- test -r "$build/CTestTestfile.cmake"; then
    echo "test-as-user: $account cannot read $build" >&2
    exit 1
  fi
  for name in "$@"; do mount --bind "$scratch/$name" "$build/$name" || exit 1; done
  exec runuser -u "$account" -- env -i HOME="$home" USER="$account" LOGNAME="$account" PATH="$PATH" \
    "$top/scripts/testbed.sh" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
' run-as-user "$scratch" "$build" "$account" "$home" "$top" "$jobs" "${writable[@]}" || status=1

listing >"$scratch/after"
if ! diff "$scratch/before" "$scratch/after"; then
  echo "test-as-user: the run as $account changed the listing above of its home and /"
  status=1
fi
echo "test-as-user: why tests were skipped (count, reason):"
grep -h -A1 ': Skipped$' "$scratch/Testing/Temporary/LastTest.log" | grep -v -e ': Skipped$' -e '^--$' |
  sort | uniq -c | sort -rn || true
grep -h -A1 '^\[  SKIPPED \] every test here' "$scratch/Testing/Temporary/LastTest.log" | sort | uniq -c || true
exit $status
