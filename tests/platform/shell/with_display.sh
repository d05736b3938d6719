#!/usr/bin/env bash
# Runs a command on a private X display with a window manager and a private
# D-Bus session, and removes all three afterwards (never a real display).
#
#   with_display.sh single CMD...   Xvfb, one monitor of 1920x1080
#   with_display.sh dual CMD...     Xorg's dummy driver, two monitors:
#                                   1280x800 at 0,0 and 1024x768 at 1280,0
# The command sees DISPLAY and VOKAR_TEST_MONITORS (1 or 2).
set -euo pipefail
mode=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/vokar-display.XXXXXX")
x_pid=""
wm_pid=""
spy_pid=""
cleanup() {
  for pid in "$spy_pid" "$wm_pid" "$x_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$spy_pid" "$wm_pid" "$x_pid"; do
    [[ -n "$pid" ]] && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/displayfd"
case "$mode" in
  single)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
      3>"$work/displayfd" >"$work/x.log" 2>&1 &
    x_pid=$!
    monitors=1
    ;;
  dual)
    cat >"$work/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "mon0"
  Option "Monitor-DUMMY1" "mon1"
EndSection
Section "Monitor"
  Identifier "mon0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x800" 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync
  Option "PreferredMode" "1280x800"
  Option "Position" "0 0"
  Option "Enable" "true"
EndSection
Section "Monitor"
  Identifier "mon1"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
  Option "PreferredMode" "1024x768"
  Option "Position" "1280 0"
  Option "Enable" "true"
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "mon0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 800
  EndSubSection
EndSection
CONF
    Xorg -displayfd 3 -config "$work/xorg.conf" -noreset -nolisten tcp -novtswitch -sharevts \
      -logfile "$work/x.log" 3>"$work/displayfd" >/dev/null 2>&1 &
    x_pid=$!
    monitors=2
    ;;
  *)
    echo "with_display.sh: mode must be single or dual" >&2
    exit 2
    ;;
esac

if ! read -r -t 20 number <"$work/displayfd"; then
  echo "with_display.sh: the X server did not start" >&2
  cat "$work/x.log" >&2 || true
  exit 1
fi
export DISPLAY=":$number"
export VOKAR_TEST_MONITORS=$monitors

# Full screen and focus need a window manager; wait until it has taken over
# the screen (it then names its check window on the root window).
exec 4< <(exec stdbuf -oL xprop -spy -root 2>/dev/null)
spy_pid=$!
GSETTINGS_BACKEND=memory metacity --compositor=none --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
ready=0
while read -r -t 20 line <&4; do
  if [[ "$line" == "_NET_SUPPORTING_WM_CHECK(WINDOW): window id"* ]]; then
    ready=1
    break
  fi
done
kill "$spy_pid" 2>/dev/null || true
wait "$spy_pid" 2>/dev/null || true
spy_pid=""
exec 4<&-
if [[ $ready -ne 1 ]]; then
  echo "with_display.sh: the window manager did not start" >&2
  cat "$work/wm.log" >&2 || true
  exit 1
fi

status=0
dbus-run-session -- "$@" || status=$?
exit $status
