#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job on the embedded default:
# a fresh demo database, the application server inside the plug-in's process, and the
# Pelmar host running a whole generation of the SAP interface files (in a window when there
# is a display, off screen otherwise, printing the progress, the outcome and the files).
# QV_DEMO_DATE=31/01/2024 picks the date whose faulty documents end the run with errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default

build=build/default
root="${PELMAR_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/pelmar}"
export PELMAR_ROOT="$root"
mkdir -p "$root/Servidor" "$root/Publico"
chmod 700 "$root"
db="$root/Servidor/qvorpane.db"

# A new password for every demo run; it lives only in this process's environment.
password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
QV_DEMO_PASSWORD="$password" "$build/server/qvorpane-server" init-demo --db "$db" \
  --public-folder "$root/Publico" --force

echo
echo "Demo database: $db (users ANA and LUIS, companies 1 and 2)"
echo "Public folder of company 1: $root/Publico"

date="${QV_DEMO_DATE:-29/02/2024}"
host_args=(--server "embedded:$db" --user ANA --company 1
           --run-date "$date" --run-user SAPNOMINA --public-folder "$root/Publico")
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  echo "Opening the Pelmar host window and running the generation of $date..."
  LC_ALL=C.UTF-8 PELMAR_PASSWORD="$password" "$build/hostapp/pelmar-host" "${host_args[@]}" --stay
else
  echo "No display: running the host off screen for the generation of $date"
  LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen PELMAR_PASSWORD="$password" \
    "$build/hostapp/pelmar-host" "${host_args[@]}" --screenshot "$root/qvorpane-demo.png" \
    2> "$root/qvorpane-demo.log"
fi
