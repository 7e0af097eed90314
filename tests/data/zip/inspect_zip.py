#!/usr/bin/python3
"""Independent view of an archive written by our writer, for the tests.

Prints "testzip=<first bad member or None>" and then one line per member:
hex name, method, date_time, flag bits, external attributes, create_system,
central extra length, and from the local header: flags, extra length, date,
time. Run with Debian's /usr/bin/python3 (only the standard library)."""
import struct
import sys
import zipfile

path = sys.argv[1]
with open(path, "rb") as f:
    raw = f.read()
with zipfile.ZipFile(path) as z:
    print("testzip=%s" % z.testzip())
    for i in z.infolist():
        (sig, _ver, lflags, _meth, ltime, ldate, _crc, _cs, _us, nlen, xlen) = struct.unpack_from(
            "<IHHHHHIIIHH", raw, i.header_offset)
        assert sig == 0x04034B50
        print("%s %d %s %#06x %#010x %d %d local=%#06x,%d,%#06x,%#06x" % (
            i.orig_filename.encode("utf-8").hex(), i.compress_type,
            "-".join(str(x) for x in i.date_time), i.flag_bits, i.external_attr,
            i.create_system, len(i.extra), lflags, xlen, ldate, ltime))
