#!/usr/bin/env bash
# Builds the Debian packages, installs them on this machine, starts the service as its unit
# says (systemctl where systemd runs, else the unit's ExecStart line under the unit's user),
# checks its health and a log-in with a plain client, stops it with SIGTERM, purges the
# packages and checks that nothing of them is left but what purge keeps by policy.
# Needs root; skipped, with the reason, otherwise or where the packages are installed already.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo "package-test: skipped ($1)"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "needs root to install packages"
dpkg-query -W -f='${Status}' qvorpane-server 2>/dev/null | grep -q "install ok installed" &&
  skip "qvorpane-server is installed on this machine already; it is left as it is"
getent passwd qvorpane >/dev/null && skip "a user qvorpane exists already"
[ -e /var/lib/qvorpane ] && skip "/var/lib/qvorpane exists already"

packages="$(pwd)/build/packages"
bash scripts/package.sh "$packages" >/dev/null
cmake --build --preset default --target qv_server_probe >/dev/null
probe="$(pwd)/build/default/tests/server/probe/qv_server_probe"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "package-test: FAILED: $1"
  failures=$((failures + 1))
}

echo "package-test: installing $(cd "$packages" && echo *.deb)"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "$packages"/qvorpane-server_*.deb "$packages"/libqvorpane_*.deb \
  "$packages"/pelmar-host_*.deb >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
for pkg in qvorpane-server libqvorpane pelmar-host; do
  dpkg-query -L "$pkg" >>"$work/files.txt"
done

unit=/lib/systemd/system/qvorpane-server.service
user="$(sed -n 's/^User=//p' "$unit")"
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
uid="$(id -u "$user" 2>/dev/null || echo none)"
[ "$uid" != none ] && [ "$uid" -lt 1000 ] || fail "no system user $user after the install"
[ "$(stat -c %U "/var/lib/qvorpane")" = "$user" ] || fail "/var/lib/qvorpane is not $user's"
[ "$(stat -c %a /etc/qvorpane/qvorpane.conf)" = 640 ] || fail "the settings file is not 0640"
/usr/bin/qvorpane-server --help | grep -q "qvorpane-server generate" || fail "--help"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$unit" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify $unit"; }
fi
[ -f /usr/include/qvorpane/qvorpane_plugin.h ] && [ -f /usr/lib/libqvorpane.so ] &&
  [ -x /usr/lib/qvorpane/qvorpane-report-pdf ] || fail "the plug-in, its header or the report"
QT_QPA_PLATFORM=offscreen /usr/bin/pelmar-host --version >/dev/null 2>&1 || fail "pelmar-host --version"

# The database the service expects, made by its user (private to it, as the server demands).
password="clave-$RANDOM-$RANDOM"
runuser -u "$user" -- env QV_DEMO_PASSWORD="$password" \
  /usr/bin/qvorpane-server init-demo --db /var/lib/qvorpane/qvorpane.db >/dev/null

# A scheduled run as the service's user, with the report the plug-in package writes.
status=0
runuser -u "$user" -- /usr/bin/qvorpane-server generate --db /var/lib/qvorpane/qvorpane.db \
  --company 1 --date 31/01/2024 --sap-user SAPNOMINA --user ANA --check-only \
  --report-pdf /var/lib/qvorpane/salida/errores.pdf >"$work/generate.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$work/generate.out"; fail "generate --check-only: exit code $status"; }
head -c 5 /var/lib/qvorpane/salida/errores.pdf 2>/dev/null | grep -q '%PDF-' ||
  fail "generate --report-pdf wrote no PDF"
rm -f /var/lib/qvorpane/salida/errores.pdf

if [ -d /run/systemd/system ]; then
  echo "package-test: systemctl start qvorpane-server"
  systemctl start qvorpane-server
  address="127.0.0.1:$(sed -n 's/^listen = .*:\([0-9]*\)$/\1/p' /etc/qvorpane/qvorpane.conf)"
else
  # No systemd here: the unit's command as its user, on a free port (the command line wins
  # over the settings file).
  echo "package-test: no systemd running; as $user: $exec_start --listen 127.0.0.1:0"
  # shellcheck disable=SC2086 # the unit's line splits into its words
  # setpriv execs in place (no parent process between), so the signal reaches the server.
  setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs \
    sh -c 'umask 077; exec "$@"' sh $exec_start --listen 127.0.0.1:0 \
    >"$work/serve.out" 2>"$work/serve.err" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q "^listening on " "$work/serve.out" 2>/dev/null && break
    sleep 0.1
  done
  address="$(sed -n 's/^listening on //p' "$work/serve.out")"
fi
[ -n "$address" ] || { cat "$work/serve.err"; fail "the service did not start"; }

echo "package-test: checks against $address"
"$probe" "$address" || fail "the health check"
QV_PASSWORD="$password" "$probe" "$address" --login ANA 1 || fail "the log-in"
QV_PASSWORD=wrong "$probe" "$address" --login ANA 1 >/dev/null 2>&1 && fail "a wrong password"

if [ -d /run/systemd/system ]; then
  systemctl stop qvorpane-server
  systemctl is-failed --quiet qvorpane-server && fail "the unit failed on its stop"
else
  kill -TERM "$server_pid"
  status=0
  wait "$server_pid" || status=$?
  server_pid=""
  [ "$status" -eq 0 ] || fail "SIGTERM: exit code $status"
  grep -q "INFO Login user=ANA" "$work/serve.err" || fail "the log has no log-in line"
fi

echo "package-test: purging"
DEBIAN_FRONTEND=noninteractive apt-get purge -y qvorpane-server libqvorpane pelmar-host \
  >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
for pkg in qvorpane-server libqvorpane pelmar-host; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" &&
    fail "$pkg is still installed"
done
while read -r path; do
  [ -d "$path" ] && continue # shared folders (/usr/bin, ...) stay
  [ -e "$path" ] && fail "$path is left after the purge"
done <"$work/files.txt"
[ -e /etc/qvorpane ] && fail "/etc/qvorpane is left after the purge"
getent passwd "$user" >/dev/null && fail "the user $user is left after the purge"
getent group "$user" >/dev/null && fail "the group $user is left after the purge"
# Kept by policy: the payroll database, and nothing else of the service's folder.
left="$(cd /var/lib/qvorpane && ls -A | grep -v '^qvorpane\.db\(-wal\|-shm\)\?$' || true)"
[ -z "$left" ] || fail "/var/lib/qvorpane holds more than the database: $left"
echo "package-test: kept by policy: /var/lib/qvorpane/qvorpane.db (removed now)"
rm -rf /var/lib/qvorpane

if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) failed"
  exit 1
fi
echo "package-test: passed"
