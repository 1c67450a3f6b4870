#!/usr/bin/env bash
# Makes the demo card's self-signed test certificate (run once; the result is committed).
# The key is thrown away: the certificate is test data, nothing is ever signed with it.
# It is valid as long as the demo card is (its fields 2 and 3: 2026-01-01 to 2035-12-31),
# so that the demo card passes every check on any day of those years.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# openssl ca sets validity dates other than from today; it needs a small database of its own.
touch "$work/index.txt"
echo 1A2B3C4D >"$work/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = demo
[demo]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
x509_extensions = self_signed
[self_signed]
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
basicConstraints = critical, CA:true
[any]
commonName = supplied
CNF
openssl req -new -newkey rsa:2048 -nodes -keyout "$work/key" -out "$work/csr" \
  -subj "/C=IT/O=Demo Card Issuer/OU=Test Only/CN=ROSSI MARIA/serialNumber=IT:RSSMRA80A41H501Y"
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/key" -in "$work/csr" \
  -startdate 20260101000000Z -enddate 20351231235959Z -preserveDN -notext -out "$work/cert.pem"
openssl x509 -in "$work/cert.pem" -outform DER -out demo-cert.der
