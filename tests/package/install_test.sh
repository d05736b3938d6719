#!/usr/bin/env bash
# Builds the Debian package (scripts/package), installs it on this machine
# with apt-get, runs the installed program, checks its desktop entry, AppStream
# metadata and icons, and removes the package again. The user's data folder
# must come through install and removal untouched.
#
# The package is removed whatever happens after it was installed; a run that
# was killed outright is cleaned up by the next one (the marker file below).
# A vokarstand package that this test did not install is left alone: the test
# is skipped (exit 77).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pkg=vokarstand
marker=/var/tmp/vokarstand-package-test.installed
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o DPkg::Lock::Timeout=600)

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
# One install at a time on this machine, whichever checkout runs the test.
mkdir -p /var/lock
exec 9>/var/lock/vokarstand-package-test.lock
flock -w 1800 9

installed() { [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)" == "install ok installed" ]]; }
remove_package() {
  apt-get purge "${apt_opts[@]}" "$pkg" >/dev/null
  rm -f "$marker"
}

if installed; then
  if [[ -e "$marker" ]]; then
    echo "removing the package an interrupted run left installed"
    remove_package
  else
    echo "skipped: a $pkg package is installed on this machine; the test leaves it alone"
    exit 77
  fi
fi

work="$(mktemp -d /tmp/vokar-package-test.XXXXXX)"
cleanup() {
  local code=$?
  if [[ -e "$marker" ]]; then
    echo "removing the package after a failure"
    remove_package || true
  fi
  rm -rf "$work"
  exit $code
}
trap cleanup EXIT
trap 'exit 130' INT TERM
trap 'echo "FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

started=$SECONDS
deb="$("$root/scripts/package")"
echo "package built in $((SECONDS - started)) s: $deb"
version="$(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "Depends lacks WebKitGTK: $(dpkg-deb -f "$deb" Depends)"

# A user with data from before the install.
home="$work/home"
data="$home/.local/share/app.vokarstand.pos"
mkdir -p "$data/store"
echo "kept" > "$data/store/earlier-file"
as_user() { env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$@"; }

touch "$marker"
apt-get install "${apt_opts[@]}" --no-install-recommends "$deb" >/dev/null
installed || fail "the package is not installed"

exe="$(as_user sh -c 'command -v vokarstand')"
[[ "$exe" == /usr/bin/vokarstand ]] || fail "vokarstand found at '$exe'"
[[ "$(as_user vokarstand --version)" == "vokarstand $version" ]] || fail "--version: $(as_user vokarstand --version)"
as_user vokarstand --help | grep -q -- '--headless' || fail "--help does not list --headless"
code=0
as_user vokarstand --no-such-option 2>/dev/null || code=$?
[[ $code -eq 2 ]] || fail "an unknown option exits with $code"

answers="$(printf '%s\n' '{"id":1,"cmd":"host_info","args":{}}' \
                         '{"id":2,"cmd":"local_store_info","args":{}}' |
           as_user vokarstand --headless 2>"$work/stderr")"
grep -q "\"version\":\"$version\"" <<<"$answers" || fail "host_info: $answers"
grep -q "\"dataDir\":\"$data\"" <<<"$answers" || fail "host_info data folder: $answers"
grep -q '"id":2,"ok"' <<<"$answers" || fail "local_store_info: $answers"
grep -q "VokarStand $version starting (headless), data directory $data" "$work/stderr" ||
  fail "no start line in the log: $(cat "$work/stderr")"
[[ -f "$data/store/vokarpos-records.sqlite3" ]] || fail "the record database was not made in $data"

desktop-file-validate /usr/share/applications/app.vokarstand.pos.desktop
appstreamcli validate --no-net /usr/share/metainfo/app.vokarstand.pos.metainfo.xml
for size in 16 22 24 32 48 64 128 256 512; do
  png=/usr/share/icons/hicolor/${size}x${size}/apps/app.vokarstand.pos.png
  # PNG: signature, then the IHDR chunk with width and height (big-endian).
  read -r -a head < <(od -An -tu1 -N24 -w24 "$png")
  [[ "${head[1]}${head[2]}${head[3]}" == "807871" ]] || fail "$png is not a PNG"
  width=$(( (head[16] << 24) + (head[17] << 16) + (head[18] << 8) + head[19] ))
  height=$(( (head[20] << 24) + (head[21] << 16) + (head[22] << 8) + head[23] ))
  [[ $width -eq $size && $height -eq $size ]] || fail "$png is ${width}x${height}"
done
[[ -f /usr/share/icons/hicolor/scalable/apps/app.vokarstand.pos.svg ]] || fail "no scalable icon"
zcat /usr/share/man/man1/vokarstand.1.gz | grep -q 'VOKARSTAND_DATA_DIR' || fail "manual page"

before="$(cd "$home" && find . -exec stat -c '%n %s %Y' {} + | sort && find . -type f -exec sha256sum {} + | sort)"
remove_package
installed && fail "the package is still installed"
[[ ! -e /usr/bin/vokarstand && ! -e /usr/share/applications/app.vokarstand.pos.desktop ]] ||
  fail "files are left after removal"
after="$(cd "$home" && find . -exec stat -c '%n %s %Y' {} + | sort && find . -type f -exec sha256sum {} + | sort)"
[[ "$before" == "$after" ]] || fail "the data folder changed on removal"
[[ "$(cat "$data/store/earlier-file")" == kept ]] || fail "the earlier data is gone"

echo "package test passed in $((SECONDS - started)) s"
