#!/usr/bin/env bash
# The spooler transport against a real CUPS scheduler.
#
#   cups_test.sh <printing_tests binary>
#
# Runs inside its own network and mount namespace: a private cupsd with its
# own configuration and spool folder listens on a Unix socket, its raw queue
# "Receipt80" (the default, 80 mm roll) sends to socket://127.0.0.1:9100 and
# "Bar58" (58 mm roll) to port 9101, and the test binary's CUPS cases put the
# fake printer on the first port (the namespace's own loopback, so
# nothing clashes with the machine). Everything is removed on exit.
set -euo pipefail

tests_bin="$(realpath "$1")"
# New namespaces need root; elsewhere the test is reported as skipped.
if [[ $(id -u) -ne 0 ]]; then
  echo "cups_test: needs root for its private namespaces" >&2
  exit 77
fi
if [[ -z "${VOKAR_CUPS_NAMESPACE:-}" ]]; then
  export VOKAR_CUPS_NAMESPACE=1
  exec unshare --net --mount --propagation private "$0" "$@"
fi

ip link set lo up
work="$(mktemp -d /tmp/vokar-cups.XXXXXX)"
cupsd_pid=""
cleanup() {
  if [[ -n "$cupsd_pid" ]]; then
    kill "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{etc,spool/tmp,cache,state/certs,log,home}
chmod 755 "$work"
chown root:lp "$work/spool" "$work/spool/tmp" "$work/cache" "$work/state" "$work/state/certs"
chmod 710 "$work/spool"
chmod 1770 "$work/spool/tmp"
chmod 770 "$work/cache"
chmod 755 "$work/state"
chmod 511 "$work/state/certs"
: > "$work/printcap"

cat > "$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
Printcap $work/printcap
User lp
Group lp
SystemGroup root
CONF

cat > "$work/etc/cupsd.conf" <<CONF
LogLevel warn
Listen $work/cups.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
IdleExitTimeout 0
DefaultAuthType Basic
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" &
cupsd_pid=$!

export CUPS_SERVER="$work/cups.sock"
export HOME="$work/home"
# The scheduler is ready when it answers; give up after about 10 seconds.
ready=0
for _ in $(seq 200); do
  if [[ -S "$CUPS_SERVER" ]] && lpstat -r 2>/dev/null | grep -q "is running"; then ready=1; break; fi
  kill -0 "$cupsd_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ $ready -ne 1 ]]; then
  echo "cups_test: cupsd did not start" >&2
  cat "$work/log/error_log" >&2 2>/dev/null || true
  exit 1
fi

lpadmin -p Receipt80 -E -v socket://127.0.0.1:9100 -o media-default=oe_80mm-roll_80x297mm
lpadmin -p Bar58 -E -v socket://127.0.0.1:9101 -o media-default=oe_58mm-roll_58x3276mm
lpadmin -d Receipt80

export VOKAR_CUPS_PRINTER=Receipt80
export VOKAR_CUPS_DEVICE_PORT=9100
status=0
"$tests_bin" --gtest_filter='Cups*' || status=$?
if [[ $status -ne 0 ]]; then
  cat "$work/log/error_log" >&2 2>/dev/null || true
fi
exit $status
