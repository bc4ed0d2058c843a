#!/usr/bin/env bash
# Builds the Debian packages and checks them as an administrator would: lintian (no error,
# no warning), the unit's exposure (systemd-analyze security, 2.0 or lower), the manuals
# (man --warnings); installs them, checks that a missing database fails the start naming it,
# starts the service as its unit says (systemctl where systemd runs) and also the unit's
# command on a notify socket of this script's own (READY=1, STATUS=, STOPPING=1), checks
# health, a log-in and a metrics scrape, stops it with SIGTERM, purges the packages (the
# system user and the database stay), reinstalls them and opens the kept database.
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
bash scripts/build.sh default qv_server_probe >/dev/null
probe="$(pwd)/build/default/tests/server/probe/qv_server_probe"
debs=("$packages"/qvorpane-server_*.deb "$packages"/libqvorpane_*.deb "$packages"/pelmar-host_*.deb)

work="$(mktemp -d)"
# The notify socket's folder: the service's user must reach the socket in it.
notify_dir="$(mktemp -d)"
chmod 0711 "$notify_dir"
server_pid=""
listener_pid=""
installed=""
# What purge keeps by policy (the user, the group, the database), removed once the test is
# over, so that the next run starts from a machine without them.
remove_kept() {
  rm -rf /var/lib/qvorpane
  if getent passwd qvorpane >/dev/null; then
    deluser --system --quiet qvorpane >/dev/null 2>&1 || userdel qvorpane || true
  fi
  if getent group qvorpane >/dev/null; then
    delgroup --system --quiet qvorpane >/dev/null 2>&1 || groupdel qvorpane || true
  fi
}
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
  [ -n "$listener_pid" ] && kill -KILL "$listener_pid" 2>/dev/null || true
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y qvorpane-server libqvorpane pelmar-host \
      >/dev/null 2>&1 || true
    remove_kept
  fi
  rm -rf "$work" "$notify_dir"
}
trap cleanup EXIT
failures=0
fail() {
  echo "package-test: FAILED: $1"
  failures=$((failures + 1))
}

echo "package-test: lintian $(cd "$packages" && echo *.deb)"
if lintian --fail-on error,warning "${debs[@]}" >"$work/lintian.log" 2>&1; then
  grep -v '^running with root privileges' "$work/lintian.log" || true
else
  cat "$work/lintian.log"
  fail "lintian found errors or warnings"
fi

install_packages() {
  installed=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${debs[@]}" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
}
purge_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y qvorpane-server libqvorpane pelmar-host \
    >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
}

echo "package-test: installing"
install_packages
for pkg in qvorpane-server libqvorpane pelmar-host; do
  dpkg-query -L "$pkg" >>"$work/files.txt"
done

unit=/lib/systemd/system/qvorpane-server.service
user="$(sed -n 's/^User=//p' "$unit")"
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
uid="$(id -u "$user" 2>/dev/null || echo none)"
gid="$(getent group "$user" | cut -d: -f3)"
[ "$uid" != none ] && [ "$uid" -lt 1000 ] || fail "no system user $user after the install"
[ "$(stat -c %U "/var/lib/qvorpane")" = "$user" ] || fail "/var/lib/qvorpane is not $user's"
[ "$(stat -c %a /etc/qvorpane/qvorpane.conf)" = 640 ] || fail "the settings file is not 0640"
/usr/bin/qvorpane-server --help | grep -q "^  generate " || fail "--help lists no generate"
/usr/bin/qvorpane-server generate --help | grep -q -- "--report-pdf ARCHIVO" || fail "generate --help"
for page in "8 qvorpane-server" "1 pelmar-host"; do
  # shellcheck disable=SC2086 # section and name
  warnings="$(MANWIDTH=80 man --warnings $page 2>&1 >/dev/null)" || fail "man $page"
  [ -z "$warnings" ] || { echo "$warnings"; fail "man --warnings $page"; }
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$unit" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify $unit"; }
  if systemd-analyze security --offline=yes "$unit" >"$work/security.log" 2>&1; then
    score="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")"
    echo "package-test: systemd-analyze security: exposure $score"
    awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }' ||
      { cat "$work/security.log"; fail "the unit's exposure $score is above 2.0"; }
  else
    echo "package-test: systemd-analyze security --offline not available here"
  fi
fi
plugin="$(dpkg-query -L libqvorpane | grep '/qvorpane/libqvorpane\.so$' || true)"
[ -f /usr/include/qvorpane/qvorpane_plugin.h ] && [ -n "$plugin" ] && [ -f "$plugin" ] &&
  [ -x /usr/lib/qvorpane/qvorpane-report-pdf ] || fail "the plug-in, its header or the report"
QT_QPA_PLATFORM=offscreen /usr/bin/pelmar-host --version >/dev/null 2>&1 || fail "pelmar-host --version"

# serve as its user, the unit's way: this shell and setpriv exec in place (no parent process
# between), so a signal to the job reaches the server. The command line wins over the
# settings file.
serve_as_user() {
  # shellcheck disable=SC2086 # the unit's line splits into its words
  exec setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs \
    env "$@" sh -c 'umask 077; exec "$@"' sh $exec_start --listen 127.0.0.1:0 \
    --metrics-listen 127.0.0.1:0
}

# Before the database exists, the start fails and says what to do.
status=0
(serve_as_user) >"$work/nodb.out" 2>"$work/nodb.err" </dev/null || status=$?
[ "$status" -eq 1 ] || fail "serve without its database: exit code $status, not 1"
grep -q "/var/lib/qvorpane/qvorpane.db.*init-demo" "$work/nodb.err" ||
  { cat "$work/nodb.err"; fail "serve without its database does not name it and init-demo"; }

# The database the service expects, made by its user (private to it, as the server demands).
password="clave-$RANDOM-$RANDOM"
runuser -u "$user" -- env QV_DEMO_PASSWORD="$password" \
  /usr/bin/qvorpane-server init-demo --db /var/lib/qvorpane/qvorpane.db >/dev/null

# A scheduled run as the service's user (no login session, so no XDG_RUNTIME_DIR), with the
# report the plug-in package writes: no warning of Qt's on standard error.
status=0
runuser -u "$user" -- env -u XDG_RUNTIME_DIR /usr/bin/qvorpane-server generate \
  --db /var/lib/qvorpane/qvorpane.db --company 1 --date 31/01/2024 --sap-user SAPNOMINA \
  --user ANA --check-only --report-pdf /var/lib/qvorpane/salida/errores.pdf \
  >"$work/generate.out" 2>"$work/generate.err" || status=$?
[ "$status" -eq 1 ] || { cat "$work/generate.out" "$work/generate.err"; fail "generate --check-only: exit code $status"; }
head -c 5 /var/lib/qvorpane/salida/errores.pdf 2>/dev/null | grep -q '%PDF-' ||
  fail "generate --report-pdf wrote no PDF"
grep -q "XDG_RUNTIME_DIR\|QStandardPaths" "$work/generate.err" &&
  { cat "$work/generate.err"; fail "generate --report-pdf warns about Qt's runtime folder"; }
rm -f /var/lib/qvorpane/salida/errores.pdf

# The service manager's side of the notify protocol, on a socket of this script's own: each
# datagram the server sends, until STOPPING=1.
notify_socket="$notify_dir/notify"
python3 - "$notify_socket" "$work/notify.txt" <<'EOF' &
import os, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
listener.settimeout(60)
with open(sys.argv[2], "w") as out:
    while True:
        try:
            datagram = listener.recv(4096).decode()
        except socket.timeout:
            break
        out.write(datagram + "\n")
        out.flush()
        if "STOPPING=1" in datagram:
            break
EOF
listener_pid=$!
for _ in $(seq 50); do [ -S "$notify_socket" ] && break; sleep 0.1; done

echo "package-test: as $user: $exec_start, notifying $notify_socket"
(serve_as_user NOTIFY_SOCKET="$notify_socket") >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q "^READY=1" "$work/notify.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q "^READY=1$" "$work/notify.txt" 2>/dev/null || { cat "$work/serve.err"; fail "no READY=1 on the notify socket"; }
grep -q "^STATUS=escuchando en 127.0.0.1:[0-9]*, base de datos /var/lib/qvorpane/qvorpane.db" \
  "$work/notify.txt" 2>/dev/null || fail "no STATUS= with the address and the database"
address="$(sed -n 's/^escuchando en //p' "$work/serve.out")"
metrics="$(sed -n 's/.*métricas en \(http:[^ ]*\).*/\1/p' "$work/serve.err")"
[ -n "$address" ] || { cat "$work/serve.err"; fail "the service did not start"; }

echo "package-test: checks against $address"
"$probe" "$address" || fail "the health check"
QV_PASSWORD="$password" "$probe" "$address" --login ANA 1 || fail "the log-in"
QV_PASSWORD=wrong "$probe" "$address" --login ANA 1 >/dev/null 2>&1 && fail "a wrong password"
python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
  "$metrics" >"$work/metrics.txt" 2>&1 || { cat "$work/metrics.txt"; fail "no metrics at $metrics"; }
grep -q '^qvorpane_calls_total{operation="Login",status="OK"} 1$' "$work/metrics.txt" ||
  { cat "$work/metrics.txt"; fail "the metrics do not count the log-in"; }
grep -q '^qvorpane_logins_refused_total 1$' "$work/metrics.txt" ||
  fail "the metrics do not count the refused log-in"

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "SIGTERM: exit code $status"
wait "$listener_pid" || true
listener_pid=""
grep -q "^STOPPING=1" "$work/notify.txt" || fail "no STOPPING=1 on the notify socket"
grep -q "INFO Login user=ANA" "$work/serve.err" || fail "the log has no log-in line"

if [ -d /run/systemd/system ]; then
  echo "package-test: systemctl start qvorpane-server"
  systemctl start qvorpane-server || fail "systemctl start"
  systemctl show -p StatusText --value qvorpane-server | grep -q "^escuchando en" ||
    fail "the unit's status text"
  "$probe" "127.0.0.1:$(sed -n 's/^listen = .*:\([0-9]*\)$/\1/p' /etc/qvorpane/qvorpane.conf)" ||
    fail "the health check of the unit"
  systemctl stop qvorpane-server
  systemctl is-failed --quiet qvorpane-server && fail "the unit failed on its stop"
else
  echo "package-test: no systemd running; the unit itself is not started"
fi

echo "package-test: purging"
purge_packages
for pkg in qvorpane-server libqvorpane pelmar-host; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" &&
    fail "$pkg is still installed"
done
while read -r path; do
  [ -d "$path" ] && continue # shared folders (/usr/bin, ...) stay
  [ -e "$path" ] && fail "$path is left after the purge"
done <"$work/files.txt"
[ -e /etc/qvorpane ] && fail "/etc/qvorpane is left after the purge"
# Kept by policy: the payroll database, and the user and group that own it, so that no
# later system user gets its ids.
[ "$(id -u "$user" 2>/dev/null)" = "$uid" ] || fail "the user $user is gone after the purge"
[ "$(getent group "$user" | cut -d: -f3)" = "$gid" ] || fail "the group $user is gone after the purge"
[ "$(stat -c %U:%G /var/lib/qvorpane/qvorpane.db)" = "$user:$user" ] ||
  fail "the kept database is not $user's"
left="$(cd /var/lib/qvorpane && ls -A | grep -v '^qvorpane\.db\(-wal\|-shm\)\?$' || true)"
[ -z "$left" ] || fail "/var/lib/qvorpane holds more than the database: $left"

echo "package-test: reinstalling"
install_packages
[ "$(id -u "$user")" = "$uid" ] || fail "the reinstall made another user $user"
runuser -u "$user" -- /usr/bin/qvorpane-server runs --db /var/lib/qvorpane/qvorpane.db \
  >"$work/runs.out" 2>&1 || { cat "$work/runs.out"; fail "the reinstall cannot open the kept database"; }
grep -q "^1 *31/01/2024" "$work/runs.out" || { cat "$work/runs.out"; fail "the kept journal"; }
purge_packages
installed=""
remove_kept
echo "package-test: kept by policy: the user $user and /var/lib/qvorpane/qvorpane.db (removed now)"

if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) failed"
  exit 1
fi
echo "package-test: passed"
