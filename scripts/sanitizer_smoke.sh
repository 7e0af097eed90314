#!/usr/bin/env bash
# Runs a host built with the address and undefined-behaviour sanitizers
# (scripts/fuzz.sh builds one, with the PDF library and tiny OCR models
# beside it) over the PDF and picture fixtures, once for the DOCX output and
# once for the redacted PDF, through nm-client as the browser extension
# would; JOBS runs at a time (default 4). Fails on any sanitizer report, on a
# host that ends abnormally or takes too long, on a run where the PDF library
# or the OCR could not be loaded, and when no output was written or no page
# read by OCR at all; refusals of the fixtures made to be refused are fine.
# Usage: sanitizer_smoke.sh NM_CLIENT HOST [SECONDS PER RUN, default 180]
set -euo pipefail
cd "$(dirname "$0")/.."
export client=$1 host=$2 limit=${3:-180}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export scratch
mkdir -p "$scratch/in" "$scratch/runs" "$scratch/home"
export HOME="$scratch/home" XDG_CACHE_HOME="$scratch/home/.cache"

# One run: its output, exit code and sanitizer reports in runs/<name>/.
run_one() {
  local input=$1
  local name dir
  name=$(basename "$input")
  # No colon in the report path: the sanitizers' options are split at colons.
  dir="$scratch/runs/${name//:/_}"
  mkdir -p "$dir/reports"
  set +e
  ASAN_OPTIONS="detect_leaks=1:log_path=$dir/reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$dir/reports/ubsan" \
    timeout "$limit" "$client" --host "$host" "$input" >"$dir/out" 2>&1
  echo $? >"$dir/code"
}
export -f run_one

for f in tests/data/pdf/*.pdf tests/data/images/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  # The A0 scan is drawn at 60 megapixels for OCR: over a minute under the
  # sanitizers, for one page.
  [ "$name" != scansione_a0.pdf ] || continue
  # nm-client sends the file's extension: "x.pdf:redacted" asks for the
  # redacted PDF.
  cp "$f" "$scratch/in/$name"
  cp "$f" "$scratch/in/$name:redacted"
done
start=$SECONDS
find "$scratch/in" -type f -print0 | sort -z | xargs -0 -n 1 -P "${JOBS:-4}" bash -c 'run_one "$1"' _

failed=0
written=0
read_by_ocr=0
runs=0
for dir in "$scratch/runs"/*/; do
  runs=$((runs + 1))
  name=$(basename "$dir")
  code=$(cat "$dir/code")
  last=$(tail -n 1 "$dir/out")
  verdict=ok
  if [ "$code" = 124 ]; then
    verdict="more than $limit s"
  elif compgen -G "$dir/reports/*" >/dev/null; then
    verdict="sanitizer report"
  elif [ "$code" != 0 ] && ! [[ $last == errore:* ]]; then
    verdict="exit $code"
  elif [[ $last == *"libreria PDFium"* || $last == *"motore OCR"* || $last == *"modelli OCR"* ]]; then
    verdict="PDF library or OCR not loaded"
  fi
  [[ $last == "scritto: "* ]] && written=$((written + 1))
  grep -q "^nota: Testo riconosciuto con OCR" "$dir/out" && read_by_ocr=$((read_by_ocr + 1))
  echo "$name: ${last:0:100}"
  if [ "$verdict" != ok ]; then
    echo "sanitizer smoke: $name: $verdict" >&2
    { cat "$dir/out" "$dir/reports/"* 2>/dev/null || true; } | head -n 80 >&2
    failed=1
  fi
done
echo "sanitizer smoke: $runs runs, $written outputs written, $read_by_ocr read by OCR," \
  "$((SECONDS - start)) s"
# A smoke in which nothing got through the PDF library or the OCR proves nothing.
[ "$written" -gt 0 ] || { echo "sanitizer smoke: no run wrote an output" >&2; exit 1; }
[ "$read_by_ocr" -gt 0 ] || { echo "sanitizer smoke: no page was read by OCR" >&2; exit 1; }
exit "$failed"
