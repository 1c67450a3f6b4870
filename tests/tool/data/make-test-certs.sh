#!/usr/bin/env bash
# Makes the test certificate of the cnstool check test (run once; the result is
# committed). An EC P-256 key, thrown away: nothing is ever signed with it.
#   other-holder.der  the holder RSSFNC80T31F205U, valid as long as the demo card
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# openssl ca sets validity dates other than from today; it needs a small database of its own.
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
[any]
commonName = supplied
CNF

# certificate OUT SERIAL SUBJECT FROM UNTIL
certificate() {
  : >"$work/index.txt"
  echo "$2" >"$work/serial"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/key" -subj "$3" -out "$work/csr"
  openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/key" -in "$work/csr" \
    -startdate "$4" -enddate "$5" -preserveDN -notext -out "$work/cert.pem"
  openssl x509 -in "$work/cert.pem" -outform DER -out "$1"
}
certificate other-holder.der 02 "/C=IT/O=Test Issuer/CN=ROSSI FRANCESCO/serialNumber=IT:RSSFNC80T31F205U" \
  20260101000000Z 20351231235959Z
