#!/bin/bash
# Runs a command inside the test bed: the real services that tests use, in a
# private run directory. Started here, when missing and when we may:
#   udevd (root)                 so lsblk and blkid see labels and UUIDs
#   a system bus (root)          for udisks, polkit and pkexec
#   Xvfb and a session bus       for GTK widgets, the indicator and notify-send
#   a notification daemon        on that session bus
# The per-user settings, data, cache and state that GTK, GIO and dconf keep
# (the XDG base directories) lie in the run directory too, so a run leaves
# the user's own home as it was.
# Afterwards exactly the processes started here (and the system services the
# new system bus activated) are stopped; services that were running before are
# used and left alone.
#
#   scripts/testbed.sh COMMAND [ARG...]
set -uo pipefail

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-testbed.XXXXXX")
chmod 700 "$run_dir"
started=()          # pids to stop, in start order
activated_before=$(pgrep -x 'udisksd|polkitd' | sort)
started_system_bus=0

log() { printf 'testbed: %s\n' "$*" >&2; }

wait_for() {  # wait_for SECONDS TEST...
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

start_udevd() {
  [ "$(id -u)" -eq 0 ] || { log "not root: no udevd"; return; }
  local udevd=/lib/systemd/systemd-udevd
  [ -x "$udevd" ] || { log "no $udevd"; return; }
  if ! pgrep -x systemd-udevd >/dev/null; then
    "$udevd" --daemon >/dev/null 2>&1 && sleep 0.1
    local pid; pid=$(pgrep -n -x systemd-udevd) && started+=("$pid") && log "udevd $pid"
  fi
  udevadm trigger --action=add --subsystem-match=block >/dev/null 2>&1
  udevadm settle --timeout=30 >/dev/null 2>&1
}

system_bus_answers() {
  [ -S /run/dbus/system_bus_socket ] && timeout 5 gdbus call --system --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId >/dev/null 2>&1
}

start_system_bus() {
  [ "$(id -u)" -eq 0 ] || { log "not root: no system bus"; return; }
  system_bus_answers && return
  command -v dbus-daemon >/dev/null || { log "no dbus-daemon"; return; }
  mkdir -p /run/dbus
  # A socket or pid file left by a bus that is gone would stop a new one.
  rm -f /run/dbus/pid /run/dbus/system_bus_socket
  local pid; pid=$(dbus-daemon --system --fork --print-pid) || { log "system bus failed"; return; }
  started+=("$pid"); started_system_bus=1; log "system bus $pid"
  wait_for 5 test -S /run/dbus/system_bus_socket
}

start_display() {
  command -v Xvfb >/dev/null || { log "no Xvfb"; return; }
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$run_dir/xvfb.log" 2>&1 &
  started+=("$!"); log "Xvfb :$n $!"
  export DISPLAY=":$n"
  wait_for 10 test -S "/tmp/.X11-unix/X$n" || log "Xvfb did not come up"
}

start_session_bus() {
  command -v dbus-daemon >/dev/null || return
  local pid
  pid=$(dbus-daemon --session --fork --print-pid --address="unix:path=$run_dir/session-bus") || return
  started+=("$pid"); log "session bus $pid"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run_dir/session-bus"
  dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR >/dev/null 2>&1 || true
}

start_notification_daemon() {
  local daemon=/usr/lib/notification-daemon/notification-daemon
  [ -x "$daemon" ] && [ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return
  "$daemon" --replace >"$run_dir/notification-daemon.log" 2>&1 &
  started+=("$!"); log "notification daemon $!"
  wait_for 10 sh -c 'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null | grep -q true' \
    || log "notification daemon did not take its name"
}

stop_all() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[i]}" 2>/dev/null; done
  if [ "$started_system_bus" -eq 1 ]; then
    for pid in $(comm -13 <(echo "$activated_before") <(pgrep -x 'udisksd|polkitd' | sort)); do kill "$pid" 2>/dev/null; done
  fi
  for pid in "${started[@]}"; do wait_for 5 sh -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null; done
  rm -rf "$run_dir"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

export XDG_RUNTIME_DIR="$run_dir/xdg" XDG_CONFIG_HOME="$run_dir/config" XDG_DATA_HOME="$run_dir/data" \
  XDG_CACHE_HOME="$run_dir/cache" XDG_STATE_HOME="$run_dir/state"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
export NO_AT_BRIDGE=1 GTK_A11Y=none QUORVIN_TESTBED="$run_dir"

start_udevd
start_system_bus
start_display
start_session_bus
start_notification_daemon

"$@"
