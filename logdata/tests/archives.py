"""Archive fixtures and checks for the log folder tests, made and read by Python's own zipfile and tarfile.

  archives.py make <kind> <out>      writes one fixture archive (kinds below)
  archives.py tar <out> <name>=<data>...
                                     writes a gzipped tar of these files in this order; data "#N" stands for
                                     N bytes of a repeated pattern, "@PATH" for the bytes of that file
  archives.py check-zip <zip> <root> every entry's CRC is right and its bytes equal <root>/<entry>;
                                     prints the entry names, one a line
"""
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def add(tar, name, data, kind=tarfile.REGTYPE, link="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = mode
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    else:
        tar.addfile(info)


def make(kind, out):
    if kind == "nested":  # duplicates in subfolders (the later wins), the ring index, folders
        with tarfile.open(out, "w:gz") as t:
            add(t, "dev", b"", tarfile.DIRTYPE)
            add(t, "dev/a/x.log", b"first")
            add(t, "dev/b/x.log", b"second")
            add(t, "dev/dolvlog.ini", b"[ring]\n")
            add(t, "dev/DOLVLOG.INI", b"[ring]\n")
            add(t, "dev/y.log", b"y" * 70000)
    elif kind == "hostile":  # climbing, absolute and linked names, then a write through the linked folder
        with tarfile.open(out, "w:gz") as t:
            add(t, "dev/.20240101.008.dolvtmp-1-aB3xYz", b"named like a work file")
            add(t, "../evil.log", b"evil")
            add(t, "a/../../evil2.log", b"evil")
            add(t, "/tmp/evil3.log", b"evil")
            add(t, "outside", b"", tarfile.SYMTYPE, "/")
            add(t, "pw.log", b"", tarfile.SYMTYPE, "/etc/passwd")
            add(t, "hard.log", b"", tarfile.LNKTYPE, "/etc/passwd")
            add(t, "outside/tmp/evil4.log", b"evil")
            add(t, "dev/node", b"", tarfile.FIFOTYPE)
            add(t, "ok.log", b"fine")
    elif kind == "zip":  # a zip with a climbing name and a Windows separator
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("../evil.log", b"evil")
            z.writestr("dev\\w.log", b"windows")
            z.writestr("dev/sub/z.log", b"zipped" * 1000)
    elif kind == "ringonly":
        with tarfile.open(out, "w:gz") as t:
            add(t, "dev/dolvlog.ini", b"[ring]\n")
    elif kind == "truncated":  # the first file is whole, the second breaks off
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w:gz") as t:
            add(t, "dev/x.log", b"new")
            add(t, "dev/big.log", os.urandom(300000))
        data = buf.getvalue()
        with open(out, "wb") as f:
            f.write(data[: len(data) // 2])
    elif kind == "big":  # one file larger than the tests' file-size limit
        with tarfile.open(out, "w:gz") as t:
            add(t, "dev/x.log", b"n" * 200000)
    elif kind == "plain":  # an uncompressed tar with one entry of each kind (a seed for fuzzing)
        with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as t:
            add(t, "dev", b"", tarfile.DIRTYPE)
            add(t, "dev/20240101.008", b"log data " * 20)
            add(t, "dev/link.log", b"", tarfile.SYMTYPE, "/etc/passwd")
            add(t, "dev/hard.log", b"", tarfile.LNKTYPE, "dev/20240101.008")
            add(t, "../up.log", b"up")
            add(t, "dev/dolvlog.ini", b"[ring]\n")
            add(t, "dev/" + "long" * 30 + ".log", b"long name")
    elif kind == "three":  # three files for the all-or-nothing placement
        with tarfile.open(out, "w:gz") as t:
            for name in ("a.log", "b.log", "c.log"):
                add(t, "dev/" + name, ("new " + name).encode())
    elif kind == "sparse":  # one 10 GiB file that is all hole, as GNU tar stores it (a few bytes of archive)
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "20240101.008"), "wb") as f:
                f.truncate(10 << 30)
            subprocess.run(["tar", "-C", d, "-cSzf", out, "20240101.008"], check=True)
    elif kind == "bomb":  # a zip whose 40 MB of zeros deflate to some 40 kB
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("small.log", b"fine")
            z.writestr("20240101.008", bytes(40 << 20))
    elif kind == "modes":  # files whose archive modes are private and wide open
        with tarfile.open(out, "w:gz") as t:
            add(t, "dev/private.log", b"private", mode=0o600)
            add(t, "dev/open.log", b"open", mode=0o777)
    elif kind == "longname":  # a name of 300 characters, longer than any disk takes, among good ones
        with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
            add(t, "dev/good1.log", b"one")
            add(t, "dev/" + "n" * 296 + ".log", b"long")
            add(t, "dev/good2.log", b"two")
    elif kind == "tiny":  # one file of 15 bytes
        with tarfile.open(out, "w:gz") as t:
            add(t, "dev/dolv20240102.008", b"fifteen bytes!!")
    elif kind == "sixmib":  # one file of 6 MiB, most of the tests' small disk
        with tarfile.open(out, "w:gz") as t:
            add(t, "dev/six.log", bytes(6 << 20))
    elif kind == "roomy":  # three files of 4 MiB each and the ring index (never imported, so never counted)
        with tarfile.open(out, "w:gz") as t:
            for name in ("a.log", "b.log", "c.log"):
                add(t, "dev/" + name, bytes(4 << 20))
            add(t, "dev/dolvlog.ini", bytes(1 << 20))
    else:
        raise SystemExit("unknown kind " + kind)


def check_zip(path, root):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            raise SystemExit("bad CRC: " + bad)
        for info in z.infolist():
            with open(os.path.join(root, info.filename), "rb") as f:
                if z.read(info) != f.read():
                    raise SystemExit("different bytes: " + info.filename)
            print(info.filename)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "tar":
        with tarfile.open(sys.argv[2], "w:gz") as t:
            for arg in sys.argv[3:]:
                name, data = arg.split("=", 1)
                if data.startswith("#"):
                    content = (b"0123456789" * (int(data[1:]) // 10 + 1))[: int(data[1:])]
                elif data.startswith("@"):
                    with open(data[1:], "rb") as f:
                        content = f.read()
                else:
                    content = data.encode()
                add(t, name, content)
    elif sys.argv[1] == "check-zip":
        check_zip(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("usage")
