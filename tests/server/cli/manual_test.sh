#!/usr/bin/env bash
# qvorpane-server(8) as qv_server_manual writes it: the sections an administrator looks for,
# every command and its options, and a page groff sets without a warning.
set -euo pipefail
page="$("$1" 2027-01-03 0.1.0)"
status=0
for section in NOMBRE SINOPSIS DESCRIPCIÓN ÓRDENES OPCIONES ENTORNO ARCHIVOS "ESTADO DE SALIDA" \
  EJEMPLOS "VÉASE TAMBIÉN"; do
  grep -qx "\.SH $section" <<<"$page" || { echo "no section $section"; status=1; }
done
for text in '\-\-report\-pdf' '\-\-metrics\-listen' '\-\-min\-password\-length' '.SS generate'; do
  grep -qF -- "$text" <<<"$page" || { echo "no $text"; status=1; }
done
if command -v groff >/dev/null; then
  warnings="$(groff -ww -z -k -t -man -Tutf8 <<<"$page" 2>&1)"
  [ -z "$warnings" ] || { echo "$warnings"; status=1; }
fi
exit $status
