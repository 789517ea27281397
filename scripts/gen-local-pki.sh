#!/usr/bin/env bash
# Makes a private root and a certificate for "localhost" / 127.0.0.1 signed by it.
# Existing files are kept so the installed program and the service keep agreeing.
set -euo pipefail
dir=${1:?usage: gen-local-pki.sh DIR}
mkdir -p "$dir"
cd "$dir"
if [[ -s root.pem && -s localhost.pem && -s localhost-key.pem ]]; then
  touch root.pem localhost.pem localhost-key.pem
  exit 0
fi
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/CN=Morvex Bot local root" -keyout root-key.pem -out root.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/CN=localhost" -keyout localhost-key.pem -out localhost.csr 2>/dev/null
cat > localhost.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
EXT
openssl x509 -req -in localhost.csr -CA root.pem -CAkey root-key.pem -CAcreateserial \
  -days 825 -extfile localhost.ext -out localhost.pem 2>/dev/null
rm -f localhost.csr localhost.ext root.srl
chmod 644 root.pem localhost.pem
