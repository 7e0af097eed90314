#!/usr/bin/env bash
# Rebuilds the archives of this folder that our own test builder cannot make:
# a member protected with a real password (traditional PKWARE encryption, as
# written by Info-ZIP's zip). The encryption header is random, so the file
# changes on every run; any run is a valid fixture.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
printf 'Mario Rossi, via Roma 1, Milano\n' > segreto.txt
zip -q -X -P parolachiave encrypted.zip segreto.txt
cp encrypted.zip "$here/encrypted.zip"
