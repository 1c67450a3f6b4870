#!/usr/bin/env bash
# Makes the test issuers, card certificates and CRLs of tests/holder/ChainTest.cpp (run once;
# the results are committed, the keys thrown away). Every date is fixed, so the tests judge
# them at one fixed moment (2027-06-01) on every platform:
#   root.pem           CNS Test Root, self-signed, 2026-2046
#   intermediate.pem   CNS Test Issuing CA under the root, path length 0
#   not-ca.pem         a certificate under the root whose basic constraints say it is no CA
#   sub-ca.pem         a CA under the issuing CA, where path length 0 allows none
#   other-root.pem     Other Root, self-signed, never given as trusted
#   card-*.der         card certificates (DER, as on a card), named for what they show
#   intermediate.crl   the issuing CA's CRL, revoking card-revoked.der, due 2046
#   intermediate-old.crl  the same CA's CRL that revokes nothing, due 2027-01-01: out of date
#   root.crl           the root's CRL, revoking nothing, due 2046
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f ./*.pem ./*.der ./*.crl

cat >"$work/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[issuing]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[not_ca]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[card]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[card_no_eku]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[card_wrong_ku]
basicConstraints = critical, CA:false
keyUsage = critical, keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[card_wrong_eku]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = emailProtection, serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF

# ca NAME: an openssl ca database for the issuer NAME (its key in $work/NAME.key).
ca_config() {
  local name=$1
  mkdir -p "$work/$name.db"
  touch "$work/$name.db/index.txt"
  [ -f "$work/$name.db/serial" ] || openssl rand -hex 8 >"$work/$name.db/serial"
  cat >"$work/$name.cnf" <<CNF
[ca]
default_ca = this
[this]
database = $work/$name.db/index.txt
new_certs_dir = $work/$name.db
serial = $work/$name.db/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
}

# issue NAME SUBJECT ISSUER EXTENSIONS START END: NAME.pem, its key NAME.key in $work.
issue() {
  local name=$1 subject=$2 issuer=$3 extensions=$4 start=$5 end=$6
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$name.key" -out "$work/$name.csr" \
    -subj "$subject" 2>/dev/null
  local signer=(-selfsign -keyfile "$work/$name.key")
  if [ "$issuer" = self ]; then
    issuer=$name
  else
    signer=(-cert "$work/$issuer.pem" -keyfile "$work/$issuer.key")
  fi
  ca_config "$issuer"
  openssl ca -batch -config "$work/$issuer.cnf" "${signer[@]}" -in "$work/$name.csr" \
    -extfile "$work/ext.cnf" -extensions "$extensions" -startdate "$start" -enddate "$end" \
    -preserveDN -notext -out "$work/$name.pem" 2>/dev/null
}

long=(20260101000000Z 20461231235959Z)
issue root "/C=IT/O=CNS Test/CN=CNS Test Root" self root "${long[@]}"
issue other-root "/C=IT/O=Elsewhere/CN=Other Root" self root "${long[@]}"
issue intermediate "/C=IT/O=CNS Test/CN=CNS Test Issuing CA" root issuing "${long[@]}"
issue not-ca "/C=IT/O=CNS Test/CN=Not A CA" root not_ca "${long[@]}"
issue sub-ca "/C=IT/O=CNS Test/CN=CNS Test Sub CA" intermediate issuing "${long[@]}"
issue card-good "/C=IT/O=CNS Test/CN=GOOD CARD" intermediate card 20260101000000Z 20351231235959Z
issue card-no-eku "/C=IT/O=CNS Test/CN=NO EKU CARD" intermediate card_no_eku "${long[@]}"
issue card-expired "/C=IT/O=CNS Test/CN=EXPIRED CARD" intermediate card \
  20200101000000Z 20210101000000Z
issue card-not-yet-valid "/C=IT/O=CNS Test/CN=FUTURE CARD" intermediate card \
  20300101000000Z 20351231235959Z
issue card-wrong-ku "/C=IT/O=CNS Test/CN=WRONG KU CARD" intermediate card_wrong_ku "${long[@]}"
issue card-wrong-eku "/C=IT/O=CNS Test/CN=WRONG EKU CARD" intermediate card_wrong_eku "${long[@]}"
issue card-revoked "/C=IT/O=CNS Test/CN=REVOKED CARD" intermediate card "${long[@]}"
issue card-other-root "/C=IT/O=Elsewhere/CN=OTHER CARD" other-root card "${long[@]}"
issue card-under-not-ca "/C=IT/O=CNS Test/CN=UNDER NOT CA CARD" not-ca card "${long[@]}"
issue card-too-deep "/C=IT/O=CNS Test/CN=TOO DEEP CARD" sub-ca card "${long[@]}"

# The CRLs: the out-of-date one first, before anything is revoked.
crl() {
  local issuer=$1 out=$2 next=$3
  openssl ca -batch -config "$work/$issuer.cnf" -cert "$work/$issuer.pem" \
    -keyfile "$work/$issuer.key" -gencrl -crl_lastupdate 20260101000000Z \
    -crl_nextupdate "$next" -out "$work/$out" 2>/dev/null
}
crl intermediate intermediate-old.crl 20270101000000Z
openssl ca -batch -config "$work/intermediate.cnf" -cert "$work/intermediate.pem" \
  -keyfile "$work/intermediate.key" -revoke "$work/card-revoked.pem" -crl_reason keyCompromise \
  2>/dev/null
crl intermediate intermediate.crl 20461231235959Z
crl root root.crl 20461231235959Z

for name in root other-root intermediate not-ca sub-ca; do
  openssl x509 -in "$work/$name.pem" -out "$name.pem"
done
for card in "$work"/card-*.pem; do
  openssl x509 -in "$card" -outform DER -out "$(basename "$card" .pem).der"
done
openssl crl -in "$work/intermediate.crl" -out intermediate.crl              # PEM
openssl crl -in "$work/intermediate-old.crl" -outform DER -out intermediate-old.crl  # DER
openssl crl -in "$work/root.crl" -out root.crl
