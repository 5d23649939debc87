# Checks a zip archive with Python's zipfile: CRCs, contents against expected files, header fields.
# Usage: zip_check.py ARCHIVE MANIFEST [PASSWORD]
# MANIFEST: one entry per line, "name<TAB>path of the expected content" ("name/<TAB>" for a folder).
# Prints one line per entry: name|central flags|local flags|method|external attributes|date_time|UT mtime
# and exits 0 when every entry matches, 1 otherwise (with the reason on stderr).
import struct
import sys
import zipfile


def fail(msg):
    print(msg, file=sys.stderr)
    sys.exit(1)


def main():
    archive, manifest = sys.argv[1], sys.argv[2]
    pwd = sys.argv[3].encode() if len(sys.argv) > 3 else None
    expected = {}
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                name, _, path = line.partition("\t")
                expected[name] = path
    with zipfile.ZipFile(archive) as z:
        if pwd:
            z.setpassword(pwd)
        bad = z.testzip()
        if bad is not None:
            fail("bad CRC in " + bad)
        names = [i.filename for i in z.infolist()]
        if sorted(names) != sorted(expected):
            fail("names differ: %r vs %r" % (sorted(names), sorted(expected)))
        raw = open(archive, "rb").read()
        for info in z.infolist():
            data = z.read(info)
            want = b"" if info.filename.endswith("/") else open(expected[info.filename], "rb").read()
            if data != want:
                fail("content differs: " + info.filename)
            off = info.header_offset
            if raw[off:off + 4] != b"PK\x03\x04":
                fail("no local header at offset for " + info.filename)
            local_flags = struct.unpack_from("<H", raw, off + 6)[0]
            ut = ""
            extra = info.extra
            if extra[:2] == b"UT" and len(extra) >= 9:
                ut = str(struct.unpack_from("<I", extra, 5)[0])
            print("%s|%#06x|%#06x|%d|%#010x|%s|%s" % (info.filename, info.flag_bits, local_flags,
                                                    info.compress_type, info.external_attr,
                                                    "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time, ut))


main()
