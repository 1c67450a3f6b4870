#!/usr/bin/env bash
# Makes the test certificates of the cnstool check tests (run once; the results are
# committed). EC P-256 keys, thrown away: nothing is ever signed with them.
#   other-holder.der  the holder RSSFNC80T31F205U, valid for ten years from its making
#   expired.der       the demo card's holder RSSMRA80A41H501Y, valid in the year 2000 only
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key" \
  -days 3650 -sha256 -subj "/C=IT/O=Test Issuer/CN=ROSSI FRANCESCO/serialNumber=IT:RSSFNC80T31F205U" \
  -set_serial 0x02 -outform DER -out other-holder.der
# openssl ca sets validity dates in the past; it needs a small database of its own.
touch "$work/index.txt"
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
echo 03 >"$work/serial"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key" \
  -subj "/C=IT/O=Test Issuer/CN=ROSSI MARIA/serialNumber=IT:RSSMRA80A41H501Y" -out "$work/csr"
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/key" -in "$work/csr" \
  -startdate 20000101000000Z -enddate 20001231235959Z -preserveDN -notext -out "$work/expired.pem"
openssl x509 -in "$work/expired.pem" -outform DER -out expired.der
