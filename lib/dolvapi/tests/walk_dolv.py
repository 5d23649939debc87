#!/usr/bin/python3
"""Independent walker for log stream files (format 2): checks every header and record field against a JSON
description of what was logged. Usage: walk_dolv.py FILE EXPECTED.json. Exit 0 when all fields match."""
import json
import struct
import sys


def fail(msg):
    print("walk_dolv: " + msg)
    sys.exit(1)


def check(what, got, want):
    if got != want:
        fail("%s: got %r, want %r" % (what, got, want))


def main():
    data = open(sys.argv[1], "rb").read()
    exp = json.load(open(sys.argv[2]))
    mods = exp["modules"]
    strings = exp["strings"]
    with_amps = exp["withCurrents"]
    recs = exp["moduleRecords"]
    amps = exp["currentRecords"]

    def chunk(off):
        if off + 8 > len(data):
            fail("header at %d beyond the file" % off)
        cid, size = struct.unpack_from("<4sI", data, off)
        return cid.decode("latin-1"), size

    def container(off, cid_want, type_want):
        cid, size = chunk(off)
        check("id at %d" % off, cid, cid_want)
        ctype = data[off + 8:off + 12].decode("latin-1")
        check("type at %d" % off, ctype, type_want)
        return size

    # RIFF form: size counts the type and everything after it, no pad bytes anywhere.
    check("form size", container(0, "RIFF", "DOLV"), len(data) - 8)
    hdrl_size = container(12, "LIST", "hdrl")
    check("hdrl size", hdrl_size, 138 if with_amps else 86)
    check("bhdr", chunk(24), ("bhdr", 4))
    check("bhdr word", struct.unpack_from("<I", data, 32)[0], 0)

    mod_chunk = 12 + 10 * mods
    amp_chunk = 8 + 4 * strings
    check("mods strl size", container(36, "LIST", "strl"), 62)
    check("mods strh", chunk(48), ("strh", 20))
    info = struct.unpack_from("<4sIIII", data, 56)
    check("mods streamINFO", (info[0].decode(), info[1], info[2], info[3], info[4]),
          ("mods", 0, len(recs), mod_chunk if recs else 0, mod_chunk if recs else 0))
    check("mods sfmt", chunk(76), ("sfmt", 8))
    check("modStreamFORMAT", struct.unpack_from("<HHHH", data, 84),
          (strings, mods, exp["moduleType"], exp["modFlags"]))
    check("scfg", chunk(92), ("scfg", 6))
    check("modStreamCONFIG", struct.unpack_from("<HbBh", data, 100),
          (6, exp["tempOffsetHalfDegrees"], 0, exp["stringOffsetHundredths"]))
    off = 106
    if with_amps:
        check("amps strl size", container(106, "LIST", "strl"), 44)
        check("amps strh", chunk(118), ("strh", 20))
        info = struct.unpack_from("<4sIIII", data, 126)
        check("amps streamINFO", (info[0].decode(), info[1], info[2], info[3], info[4]),
              ("amps", 0, len(amps), amp_chunk if amps else 0, amp_chunk if amps else 0))
        check("amps sfmt", chunk(146), ("sfmt", 4))
        check("ampStreamFORMAT", struct.unpack_from("<HH", data, 154), (strings, 0x72))
        off = 158
    blog_size = container(off, "LIST", "blog")
    check("blog end", off + 8 + blog_size, len(data))

    # Data chunks in the order they were written.
    pos = off + 12
    order = exp["order"]
    mi = ai = 0
    for kind in order:
        cid, size = chunk(pos)
        body = pos + 8
        if kind == "m":
            r = recs[mi]
            check("chunk %d id" % pos, (cid, size), ("00mb", mod_chunk))
            check("mod header %d" % mi, struct.unpack_from("<III", data, body),
                  (r["state"], r["start"], r["time"]))
            for m, v in enumerate(r["values"]):
                f = struct.unpack_from("<HBBHBBH", data, body + 12 + 10 * m)
                check("record %d module %d" % (mi, m), f,
                      (v["alarm"], v["tempCode"], 0, v["mv"], v["byps"], 0, v["impc"]))
            mi += 1
        else:
            r = amps[ai]
            check("chunk %d id" % pos, (cid, size), ("01cb", amp_chunk))
            check("amp header %d" % ai, struct.unpack_from("<II", data, body), (r["start"], r["time"]))
            for s, (dc, ac) in enumerate(r["tenths"]):
                check("current %d string %d" % (ai, s), struct.unpack_from("<hh", data, body + 8 + 4 * s), (dc, ac))
            ai += 1
        pos = body + size
    check("end of data", pos, len(data))
    check("records walked", (mi, ai), (len(recs), len(amps)))
    print("walk_dolv: ok, %d module and %d current records" % (mi, ai))


if __name__ == "__main__":
    main()
