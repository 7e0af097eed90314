#!/usr/bin/env bash
# Makes a fresh key for the test extension with openssl and prints the
# "key" value for extension/manifest.json and the extension id it gives
# (the first 16 bytes of the SHA-256 of the public key, a..p per half byte).
# Only the public half goes into the manifest; the private half is thrown
# away, since an unpacked extension is never signed. A new key means a new
# id: CORVANE_EXTENSION_ORIGINS (src/host/extension_ids.cmake) must follow.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/key.pem" 2>/dev/null
openssl pkey -in "$tmp/key.pem" -pubout -outform DER -out "$tmp/key.der"
echo "key: $(base64 -w0 "$tmp/key.der")"
echo "id:  $(sha256sum "$tmp/key.der" | head -c 32 | tr 0-9a-f a-p)"
