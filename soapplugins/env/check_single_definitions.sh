#!/bin/sh
# Usage: check_single_definitions.sh BINARY...
# Fails unless the SOAP Header/Fault serializers and the WS-Addressing plugin
# functions are defined exactly once over all the given binaries (one process).
set -eu
[ $# -gt 0 ] || { echo "no binaries given" >&2; exit 2; }
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
for f in "$@"; do
  [ -e "$f" ] || continue
  # Demangled, without the parameter list: C and C++ linkage count alike.
  nm -D -C --defined-only "$f" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {sub(/^[0-9a-f]+ . /, ""); sub(/\(.*/, ""); print}' >>"$tmp"
done
status=0
for sym in soap_getheader soap_putheader soap_getfault soap_putfault soap_serializeheader; do
  n=$(grep -cx "$sym" "$tmp" || true)
  if [ "$n" != 1 ]; then
    echo "$sym defined $n times" >&2
    status=1
  fi
done
wsa=$(grep -c '^soap_wsa_' "$tmp" || true)
if [ "$wsa" -lt 5 ]; then
  echo "soap_wsa_* functions missing ($wsa found)" >&2
  status=1
fi
dups=$(grep '^soap_wsa_' "$tmp" | sort | uniq -d)
if [ -n "$dups" ]; then
  echo "defined more than once: $dups" >&2
  status=1
fi
[ $status = 0 ] && echo "each shared SOAP symbol defined once in: $*"
exit $status
