#!/usr/bin/env bash
# Makes the certificates of the cnstool diagnose tests (run once; the results are committed).
# Keys thrown away: nothing is ever signed with them.
#   distinctive.der      self-signed, every value of its subject distinctive (its issuer is
#                        its subject)
#   common-a.der         issued by "C=IT,O=ROMA,CN=ROMA ITA F", words the holder's fields
#   common-b.der         hold too; the two differ only in subject and serial number, of the
#                        same lengths (an RSA issuer: signatures of one length)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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

# certificate OUT SERIAL SUBJECT [ISSUER_CERT ISSUER_KEY]: valid 2026 to 2035
certificate() {
  : >"$work/index.txt"
  echo "$2" >"$work/serial"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/key" -subj "$3" -out "$work/csr"
  local signer=(-selfsign -keyfile "$work/key")
  [ $# -lt 4 ] || signer=(-cert "$4" -keyfile "$5")
  openssl ca -batch -config "$work/ca.cnf" "${signer[@]}" -in "$work/csr" \
    -startdate 20260101000000Z -enddate 20351231235959Z -preserveDN -notext -out "$work/cert.pem"
  openssl x509 -in "$work/cert.pem" -outform DER -out "$1"
}
certificate distinctive.der 7D3E9F1C2B \
  "/C=IT/O=Qzwvx Issuer/CN=XQVZ JKWYB/serialNumber=IT:XQVJKW55E12L219M"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -subj "/C=IT/O=ROMA/CN=ROMA ITA F" \
  -days 3650 -out "$work/ca.pem"
certificate common-a.der 0A1B2C3D "/C=IT/O=ROMA/CN=ROSSI MARIA/serialNumber=IT:RSSMRA80A41H501Y" \
  "$work/ca.pem" "$work/ca.key"
certificate common-b.der 4E5F6A7B "/C=IT/O=ROMA/CN=BIANC LUCIA/serialNumber=IT:BNCLCU70B42F205K" \
  "$work/ca.pem" "$work/ca.key"
