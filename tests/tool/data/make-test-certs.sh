#!/usr/bin/env bash
# Makes the test certificates of the cnstool check and diagnose tests (run once; the results
# are committed). EC P-256 keys, thrown away: nothing is ever signed with them.
#   other-holder.der  the holder RSSFNC80T31F205U, valid as long as the demo card
#   expired.der       the demo card's holder RSSMRA80A41H501Y, valid in the year 2000 only
#   distinctive.der   self-signed (its issuer is its subject), every value distinctive
#   common-a.der      issued by "C=IT,O=ROMA,CN=ROMA ITA F", words the holder's fields hold
#   common-b.der      too; the two differ only in subject and serial number, of the same
#                     lengths (an RSA issuer: signatures of one length)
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

# certificate OUT SERIAL SUBJECT FROM UNTIL [ISSUER_CERT ISSUER_KEY]: self-signed without
# an issuer
certificate() {
  : >"$work/index.txt"
  echo "$2" >"$work/serial"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/key" -subj "$3" -out "$work/csr"
  local signer=(-selfsign -keyfile "$work/key")
  [ $# -lt 6 ] || signer=(-cert "$6" -keyfile "$7")
  openssl ca -batch -config "$work/ca.cnf" "${signer[@]}" -in "$work/csr" \
    -startdate "$4" -enddate "$5" -preserveDN -notext -out "$work/cert.pem"
  openssl x509 -in "$work/cert.pem" -outform DER -out "$1"
}
certificate other-holder.der 02 "/C=IT/O=Test Issuer/CN=ROSSI FRANCESCO/serialNumber=IT:RSSFNC80T31F205U" \
  20260101000000Z 20351231235959Z
certificate expired.der 03 "/C=IT/O=Test Issuer/CN=ROSSI MARIA/serialNumber=IT:RSSMRA80A41H501Y" \
  20000101000000Z 20001231235959Z
certificate distinctive.der 7D3E9F1C2B \
  "/C=IT/O=Qzwvx Issuer/CN=XQVZ JKWYB/serialNumber=IT:XQVJKW55E12L219M" \
  20260101000000Z 20351231235959Z
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -subj "/C=IT/O=ROMA/CN=ROMA ITA F" \
  -days 3650 -out "$work/ca.pem"
certificate common-a.der 0A1B2C3D "/C=IT/O=ROMA/CN=ROSSI MARIA/serialNumber=IT:RSSMRA80A41H501Y" \
  20260101000000Z 20351231235959Z "$work/ca.pem" "$work/ca.key"
certificate common-b.der 4E5F6A7B "/C=IT/O=ROMA/CN=BIANC LUCIA/serialNumber=IT:BNCLCU70B42F205K" \
  20260101000000Z 20351231235959Z "$work/ca.pem" "$work/ca.key"
