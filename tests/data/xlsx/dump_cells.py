#!/usr/bin/python3
"""Prints every non-empty cell of a workbook as read by openpyxl, one line
each: SHEET!REF, a tab, openpyxl's data type (s, n, b, d, e, f), a tab, the
value (backslash, tab and line feed escaped). Exit status 2 when the file
does not load."""
import sys

import openpyxl

try:
    wb = openpyxl.load_workbook(sys.argv[1])
except Exception as e:  # any failure to load is the finding
    print("load failed: %s" % e, file=sys.stderr)
    sys.exit(2)
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            v = str(c.value).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            print("%s!%s\t%s\t%s" % (ws.title, c.coordinate, c.data_type, v))
