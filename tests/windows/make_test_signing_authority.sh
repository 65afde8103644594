#!/bin/sh
# A throwaway code-signing authority for the Windows stage, made once per
# build tree: a certificate authority that nothing outside the tests trusts,
# and a code-signing certificate it issued for "Varnel (test)", whose key is
# encrypted with a password kept in a file, as a maker's key would be.
#   make_test_signing_authority.sh <folder>
# Leaves authority.pem, signing.pem, signing.key and signing.password there.
set -eu
folder="$1"
[ -f "$folder/signing.key" ] && exit 0
mkdir -p "$folder"
cd "$folder"
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Varnel Firmware Update test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout authority.key -out authority.pem 2>/dev/null
openssl rand -hex 16 >signing.password
openssl req -newkey rsa:2048 -subj "/CN=Varnel (test)/O=Varnel" -passout file:signing.password \
  -keyout signing.key.new -out signing.csr 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
  >signing.extensions
openssl x509 -req -in signing.csr -CA authority.pem -CAkey authority.key -CAcreateserial -days 3650 \
  -extfile signing.extensions -out signing.pem 2>/dev/null
rm -f signing.csr authority.key
# Last, so that a folder left half-made is made again.
mv signing.key.new signing.key
