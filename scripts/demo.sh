#!/usr/bin/env bash
# Installs what is missing, builds corvane-host and nm-client, and runs the
# main job on the bundled sample letter: nm-client starts the host the way a
# browser does, opens the letter, prints the findings, anonymizes it with the
# proposed review and writes the result beside a copy of the letter.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
python3 scripts/scarica_pdfium.py build/src/host
python3 scripts/scarica_modelli_ocr.py build/src/host
cmake --build build -j"$(nproc)" --target corvane-host nm-client
mkdir -p build/demo
cp samples/lettera.txt build/demo/lettera.txt
build/tools/nm-client/nm-client --host build/src/host/corvane-host build/demo/lettera.txt
echo
echo "--- build/demo/lettera.anonimizzato.txt ---"
cat build/demo/lettera.anonimizzato.txt
