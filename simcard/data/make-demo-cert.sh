#!/usr/bin/env bash
# Makes the demo card's self-signed test certificate (run once; the result is committed).
# The key is thrown away: the certificate is test data, nothing is ever signed with it.
set -euo pipefail
cd "$(dirname "$0")"
key=$(mktemp)
trap 'rm -f "$key"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$key" -days 3650 -sha256 \
  -subj "/C=IT/O=Demo Card Issuer/OU=Test Only/CN=ROSSI MARIA/serialNumber=IT:RSSMRA80A41H501Y" \
  -set_serial 0x1A2B3C4D -outform DER -out demo-cert.der
