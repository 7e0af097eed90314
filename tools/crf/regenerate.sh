#!/usr/bin/env bash
# Regenerates the built-in CRF person model src/detect/crf_model.json from
# scratch: names from @faker-js/faker (MIT), Debian's Italian word list
# (witalian), Italian country names (iso-codes) and sentences (fortunes-it),
# the corpus generator, the trainer, then the scores on the held-out corpora
# and on the hand-written sets.
# Usage: tools/crf/regenerate.sh [work dir]   (default: build-crf-train)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mkdir -p "${1:-$repo/build-crf-train}" && cd "${1:-$repo/build-crf-train}" && pwd)
for need in node npm cmake /usr/bin/python3 /usr/share/dict/italian \
            /usr/share/iso-codes/json/iso_3166-1.json /usr/share/games/fortunes/it/italia; do
  command -v "$need" >/dev/null 2>&1 || [ -e "$need" ] || {
    echo "manca $need (apt-get install nodejs npm cmake python3 witalian iso-codes fortunes-it)" >&2
    exit 1; }
done
npm install --prefix "$work/npm" --no-audit --no-fund --silent @faker-js/faker@10.6.0
node "$repo/tools/crf/names_from_faker.mjs" "$work/npm/node_modules" > "$work/names.json"
/usr/bin/python3 "$repo/tools/crf/make_corpus.py" "$work/names.json" /usr/share/dict/italian "$work" --seed 1
cat "$work/train.txt" "$work/train_prosa.txt" > "$work/train_all.txt"
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j4 --target crf_train >/dev/null
"$work/build/tools/crf_train" train "$work/train_all.txt" "$repo/src/detect/crf_model.json" \
  --min-count 100 --l2 0.1 --threads 4
"$work/build/tools/crf_train" eval "$repo/src/detect/crf_model.json" "$work/heldout.txt" \
  "$work/heldout_prosa.txt" "$repo/tests/data/crf/frasi.txt" "$repo/tests/data/crf/sviluppo.txt"
