#!/bin/sh
# hardened.sh READELF PROGRAM: fails unless PROGRAM carries the hardening that
# every build gets: stack protection, and where it is linked dynamically,
# immediate binding and a read-only relocation segment (full RELRO).
set -eu
readelf=$1
program=$2
"$readelf" -sW "$program" | grep -q '__stack_chk_fail' || { echo "$program: no stack protection"; exit 1; }
if "$readelf" -dW "$program" | grep -q 'no dynamic section'; then
  echo "$program: linked statically, so nothing is bound at its start"
  exit 0
fi
"$readelf" -dW "$program" | grep -q 'BIND_NOW' || { echo "$program: not bound at its start"; exit 1; }
"$readelf" -lW "$program" | grep -q 'GNU_RELRO' || { echo "$program: no read-only relocation segment"; exit 1; }
