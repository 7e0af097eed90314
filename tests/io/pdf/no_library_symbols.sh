#!/usr/bin/env bash
# Fails when a program or library that loads the PDF library at run time
# links a FreeType of its own or defines any of the PDF library's names
# (FPDF*, FORM*, FT_*): the loaded library would then bind some of its own
# references to them.
set -euo pipefail
status=0
for bin in "$@"; do
  if ldd "$bin" | grep -i freetype; then
    echo "$bin links FreeType" >&2
    status=1
  fi
  if nm --defined-only "$bin" 2>/dev/null | awk '{print $NF}' | grep -E '^(FPDF|FORM|FT_)'; then
    echo "$bin defines names of the PDF library" >&2
    status=1
  fi
  if nm -D --defined-only "$bin" | awk '{print $NF}' | grep -E '^(FPDF|FORM|FT_)'; then
    echo "$bin exports names of the PDF library" >&2
    status=1
  fi
done
exit $status
