#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job on the embedded default:
# a fresh demo database, the application server inside the plug-in's process, and the
# Pelmar host showing the process form (in a window when there is a display, off screen
# otherwise).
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

host_args=(--server "embedded:$db" --user ANA --company 1)
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  echo "Opening the Pelmar host window..."
  PELMAR_PASSWORD="$password" "$build/hostapp/pelmar-host" "${host_args[@]}"
else
  shot="$root/qvorpane-demo.png"
  echo "No display: running the host off screen and saving a picture of the form to $shot"
  QT_QPA_PLATFORM=offscreen PELMAR_PASSWORD="$password" \
    "$build/hostapp/pelmar-host" "${host_args[@]}" --screenshot "$shot"
  echo "The generation run is not part of this build yet; the form, the server and the"
  echo "demo data are."
fi
