#!/usr/bin/env bash
# The desktop application under Wine, which has no WebView2 Runtime: it must
# say so in a message box and in its log file, and end cleanly once the box
# is answered; a second launch meanwhile leaves one instance and logs it.
# The log also names the AppUserModelID the program set for itself.
# Run on a private display (tests/platform/shell/with_display.sh single);
# leaves a screenshot of the box in ARTIFACTS.
#   with_display.sh single missing-runtime.sh WINDOWS_BUILD ARTIFACTS
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
artifacts="$2"
mkdir -p "$artifacts"
export WINEPREFIX="${WINEPREFIX:-$build/wine-prefix}"
work="$(mktemp -d "$build/missing-runtime.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export VOKARSTAND_DATA_DIR="$work/data"

"$here/wine-run" "$build/vokarstand.exe" 2>"$work/stderr" &
app=$!

window=""
for _ in $(seq 1 120); do
  window="$(xdotool search --onlyvisible --name '^VokarStand POS$' 2>/dev/null | head -n1 || true)"
  [[ -n "$window" ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.5
done
if [[ -z "$window" ]]; then
  echo "missing-runtime: no message box appeared" >&2
  cat "$work/stderr" >&2
  kill "$app" 2>/dev/null || true
  exit 1
fi
sleep 2  # let the box finish drawing
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$artifacts/windows-missing-runtime.png"

# A second launch while the first one holds the single-instance lock: it
# ends at once (exit code 0) instead of starting a second host.
second=0
timeout 60 "$here/wine-run" "$build/vokarstand.exe" 2>"$work/stderr-second" || second=$?
if [[ $second -ne 0 ]]; then
  echo "missing-runtime: the second launch ended with $second, expected 0" >&2
  cat "$work/stderr-second" >&2
  exit 1
fi

# Answer the box as a cashier would: OK.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
xdotool key --clearmodifiers Return
for _ in $(seq 1 60); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$app" 2>/dev/null; then
  echo "missing-runtime: the program did not end after the box was answered" >&2
  kill "$app" 2>/dev/null || true
  exit 1
fi
status=0
wait "$app" || status=$?
if [[ $status -ne 3 ]]; then
  echo "missing-runtime: exit code $status, expected 3" >&2
  cat "$work/stderr" >&2
  exit 1
fi
grep -q "needs the Microsoft Edge WebView2 Runtime" "$work/stderr" || {
  echo "missing-runtime: the message was not the missing-runtime one:" >&2
  cat "$work/stderr" >&2
  exit 1
}
# Started from a menu, the program has no standard error: the log file
# must say the same.
log="$work/data/logs/vokarstand.log"
for line in "AppUserModelID app.vokarstand.pos" "error .*needs the Microsoft Edge WebView2 Runtime" \
            "VokarStand is already running"; do
  grep -q "$line" "$log" 2>/dev/null || {
    echo "missing-runtime: the log file has no line matching \"$line\":" >&2
    cat "$log" >&2 2>/dev/null || echo "(no log file at $log)" >&2
    exit 1
  }
done
echo "missing-runtime: message shown ($artifacts/windows-missing-runtime.png), exit code 3"
