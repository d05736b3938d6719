#!/usr/bin/env bash
# Installs and uninstalls the Windows installer silently under Wine:
#   installer.sh SETUP.exe WINDOWS_BUILD
# Checks the per-user install (program folder under LocalAppData, Start menu
# entry, Apps entry with the version), that the installed host answers, the
# version in the file properties, and that uninstalling removes the program
# but keeps the shop's data folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
chmod +x "$setup"  # makensis writes it without; Wine starts only executable files directly
build="$(cd "$2" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$build/wine-prefix}"
run() { "$here/wine-run" "$@"; }
unix_path() { WINEDEBUG=-all winepath -u "$1" 2>/dev/null; }
fail() { echo "installer: $*" >&2; exit 1; }

version="$(grep -E '^project\(vokarstand VERSION' "$here/../../CMakeLists.txt" | sed -E 's/.*VERSION ([0-9.]+).*/\1/')"
local_app="$(unix_path "$(run cmd /c echo %LOCALAPPDATA% | tr -d '\r')")"
roaming="$(unix_path "$(run cmd /c echo %APPDATA% | tr -d '\r')")"
install="$local_app/Programs/VokarStand"
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/VokarStand POS.lnk"
data="$roaming/app.vokarstand.pos"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.vokarstand.pos'
rm -rf "$install" "$data"

# Version in the file properties of both programs.
for exe in "$setup" "$build/vokarstand.exe"; do
  strings -el "$exe" | grep -qx "$version" || fail "no version $version in the file properties of $exe"
done

run "$setup" /S
[[ -f "$install/vokarstand.exe" ]] || fail "vokarstand.exe not installed in $install"
[[ -f "$install/uninstall.exe" ]] || fail "no uninstaller in $install"
[[ -f "$shortcut" ]] || fail "no Start menu entry ($shortcut)"
run reg query "$key" /v DisplayVersion | tr -d '\r' | grep -q "REG_SZ *$version" || fail "no Apps entry with version $version"

# The installed program runs (the headless host answers from its new home).
answer="$(echo '{"id":1,"cmd":"app_window_ready","args":{}}' |
          VOKARSTAND_DATA_DIR="$build/installer-data" run "$install/vokarstand.exe" --headless)"
rm -rf "$build/installer-data"
[[ "$answer" == '{"id":1,"ok":null}' ]] || fail "the installed host answered: $answer"

# The shop has data by now.
mkdir -p "$data/store"
echo "records" >"$data/store/vokarpos-records.sqlite3"

# A silent uninstall copies the uninstaller aside and returns at once: wait
# for the folder to go.
run "$install/uninstall.exe" /S
for _ in $(seq 1 120); do
  [[ -e "$install" ]] || break
  sleep 0.5
done
[[ ! -e "$install" ]] || fail "the program folder is still there after uninstalling"
[[ ! -e "$shortcut" ]] || fail "the Start menu entry is still there after uninstalling"
if run reg query "$key" >/dev/null 2>&1; then fail "the Apps entry is still there after uninstalling"; fi
[[ "$(cat "$data/store/vokarpos-records.sqlite3")" == records ]] || fail "the shop's data folder was not kept"
rm -rf "$data"
echo "installer: silent install and uninstall of $(basename "$setup") passed"
