#!/usr/bin/env bash
# Builds the libFuzzer targets and a sanitized host with clang, runs the
# host's sanitizer smoke (scripts/sanitizer_smoke.sh) and then each target
# for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# CI runs it as is; run it with a larger number for a longer search. Crash
# inputs are left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${CORVANE_FUZZ_BUILD:-build-fuzz}"
cxx="$(command -v clang++ || command -v clang++-14)"
cc="$(command -v clang || command -v clang-14)"
CC="$cc" CXX="$cxx" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target fuzz_zip fuzz_xml fuzz_request fuzz_text fuzz_documents \
  corvane-host nm-client

# The PDF library, the OCR runtime and tiny generated OCR models beside the
# document fuzzer and beside the sanitized host, so that their PDF, picture
# and OCR paths run under the sanitizers too.
/usr/bin/python3 tests/ocr/make_models.py "$build/ocr-models" >/dev/null
python3 scripts/scarica_modelli_ocr.py "$build/ocr-runtime" >/dev/null
for dir in "$build/tests" "$build/src/host"; do
  python3 scripts/scarica_pdfium.py "$dir" >/dev/null
  cp "$build/ocr-runtime/libonnxruntime.so.1" "$dir/"
  mkdir -p "$dir/models/ocr"
  cp "$build/ocr-models/good/"*.onnx "$dir/models/ocr/"
done
bash scripts/sanitizer_smoke.sh "$build/tools/nm-client/nm-client" "$build/src/host/corvane-host"

# Seed archives from an independent writer: stored, deflated, ZIP64, folders,
# a repeated name, a non-ASCII name.
corpus="$build/corpus/zip"
mkdir -p "$corpus" "$build/artifacts"
/usr/bin/python3 - "$corpus" <<'PY'
import os, sys, warnings, zipfile
out = sys.argv[1]
warnings.simplefilter("ignore")
def make(name, members):
    with zipfile.ZipFile(os.path.join(out, name), "w") as z:
        for n, data, method, force64 in members:
            info = zipfile.ZipInfo(n)
            info.compress_type = method
            with z.open(info, "w", force_zip64=force64) as f:
                f.write(data)
make("seed-mixed.zip", [("mimetype", b"application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED, False),
                        ("content.xml", b"<a>" + b"testo " * 200 + b"</a>", zipfile.ZIP_DEFLATED, False),
                        ("cartella/", b"", zipfile.ZIP_STORED, False),
                        ("caff\u00e8.xml", b"<b/>", zipfile.ZIP_DEFLATED, False)])
make("seed-zip64.zip", [("a", b"sessantaquattro" * 10, zipfile.ZIP_DEFLATED, True),
                        ("b", b"bis", zipfile.ZIP_STORED, True)])
make("seed-repeated.zip", [("a", b"primo", zipfile.ZIP_STORED, False),
                           ("a", b"ultimo", zipfile.ZIP_DEFLATED, False)])
make("seed-empty.zip", [])
PY
cp tests/data/zip/*.zip "$corpus"/

"$build/tests/fuzz_zip" "$corpus" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -max_len=65536 -artifact_prefix="$build/artifacts/" -print_final_stats=1

xml_corpus="$build/corpus/xml"
mkdir -p "$xml_corpus"
cp tests/data/xmlzip/* "$xml_corpus"/
"$build/tests/fuzz_xml" "$xml_corpus" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -max_len=65536 -artifact_prefix="$build/artifacts/" -print_final_stats=1

# The host's request reader: seeded with an open and an anonymize request.
request_corpus="$build/corpus/request"
mkdir -p "$request_corpus"
printf '%s' '{"id":1,"op":"open","ext":"txt","data":"TWFyaW8gUm9zc2k="}' > "$request_corpus/open.json"
printf '%s' '{"id":"a","op":"anonymize","ext":"txt","data":"","request":{"findings":[{"kind":"PERSONA","text":"Mario","start":0,"end":5,"u16_start":0,"u16_end":5,"score":0.95,"review":"accepted","source":"ner"}],"manual":[{"kind":"CF","text":"x"}],"mode":"reversible","seed":[]}}' > "$request_corpus/anonymize.json"
# The text decoder: UTF-8, UTF-16 with and without a mark, windows-1252.
text_corpus="$build/corpus/text"
mkdir -p "$text_corpus"
printf 'Mario Rossi, via Roma 1' > "$text_corpus/utf8.txt"
printf '\xff\xfeM\0a\0' > "$text_corpus/utf16.txt"
printf 'M\0a\0r\0i\0o\0' > "$text_corpus/utf16_nomark.txt"
printf 'perch\xe8' > "$text_corpus/cp1252.txt"
# open_document: the first byte picks the format row (see fuzz_documents.cpp).
doc_corpus="$build/corpus/documents"
mkdir -p "$doc_corpus"
seed() { { printf "\\$(printf '%03o' "$1")"; cat "$2"; } > "$doc_corpus/$(basename "$2")"; }
for f in tests/data/docx/*.docx; do seed 2 "$f"; done
for f in tests/data/xlsx/*.xlsx; do seed 3 "$f"; done
for f in tests/data/odf/*.odt; do seed 4 "$f"; done
for f in tests/data/odf/*.ods; do seed 5 "$f"; done
for f in tests/data/xml/*.xml; do seed 6 "$f"; done
for f in tests/data/images/*.png; do seed 7 "$f"; done
for f in tests/data/images/*.jpg; do seed 8 "$f"; done
for f in tests/data/images/*.tif; do seed 9 "$f"; done
# Two PDFs of digital text and one refused at once: a page drawn for OCR takes
# tens of seconds under the fuzzer's comparison tracing, and every seed runs
# before the search starts.
for f in tests/data/pdf/lettera.pdf tests/data/pdf/accenti_tex.pdf tests/data/pdf/senza_pagine.pdf; do
  seed 10 "$f"
done
seed 0 "$text_corpus/utf8.txt"

for target in request text documents; do
  # A PDF or picture input may have a page drawn and read by OCR.
  timeout=20
  [ "$target" != documents ] || timeout=180
  "$build/tests/fuzz_$target" "$build/corpus/$target" \
    -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -max_len=65536 -artifact_prefix="$build/artifacts/" -print_final_stats=1
done
