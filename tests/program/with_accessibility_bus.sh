#!/usr/bin/env bash
# Runs a test program as a screen reader's user runs the window: on an X server of its own
# (Xvfb), in a D-Bus session of its own with the accessibility bus running (at-spi2-core's bus
# launcher), and with Qt's accessibility bridge switched on.
# Usage: with_accessibility_bus.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

eval "$(dbus-launch --sh-syntax)"
/usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$work/atspi.log" &
pids+=($!)
for _ in $(seq 1 300); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done

# Under AddressSanitizer: libxkbcommon-x11, which Qt's X11 platform loads, copies X atom names
# with strndup, which never reads past its bound; the strict string check takes the unterminated
# name for an overflow. Every other check stays on.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"; fi

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 TUNAVO_ACCESSIBILITY_CLIENT=1
"$@"
