#!/usr/bin/python3
"""Makes and converts INI fixtures for the INI engine tests, independently of the engine.

  ini_fixtures.py odd OUT            write the odd-case fixture (mixed CR LF / LF, odd case, duplicates, bare lines)
  ini_fixtures.py scramble IN OUT    scramble a descrambled twin: every piece ending in CR LF (and a last piece
                                     without one) is XORed with the 8-byte key, restarting the key per piece
  ini_fixtures.py descramble IN OUT  the reverse: the pieces end where the descrambled bytes show CR LF
  ini_fixtures.py get INI SECTION KEY [SECTION KEY ...]
                                     print each value as Python's configparser reads it, one per line
"""
import configparser
import sys

KEY = bytes.fromhex("5be0c4197d23f86a")


def xor(piece):
    return bytes(b ^ KEY[i % 8] for i, b in enumerate(piece))


def scramble(data):
    out, start = bytearray(), 0
    while start < len(data):
        end = data.find(b"\r\n", start)
        end = len(data) if end < 0 else end + 2
        out += xor(data[start:end])
        start = end
    return bytes(out)


def descramble(data):
    out, piece = bytearray(), bytearray()
    for b in data:
        piece.append(b ^ KEY[len(piece) % 8])
        if piece.endswith(b"\r\n"):
            out += piece
            piece = bytearray()
    return bytes(out + piece)


# Lines exactly as they go into the file; the line ends are part of each entry.
ODD_LINES = [
    b"; odd fixture\r\n",
    b"preamble=before any topic\n",
    b"[General]\r\n",
    b"NumModules=12\r\n",
    b"  moduleTYPE\t=\tCSYM  \r\n",
    b"just a bare line\n",
    b"Room=Hall [B12] ; east\r\n",
    b"AfterRoom=found\n",
    b"[ general ]\n",
    b"NumModules=99\n",
    b"Shadow=only in the duplicate\n",
    b"[Strings]\r\n",
    b"count=3\r\n",
    b"   indented = yes\n",
    b"[strings]\n",
    b"count=7\n",
    b"tail=no line end",
]


def main(argv):
    if len(argv) == 3 and argv[1] == "odd":
        with open(argv[2], "wb") as f:
            f.write(b"".join(ODD_LINES))
    elif len(argv) == 4 and argv[1] in ("scramble", "descramble"):
        with open(argv[2], "rb") as f:
            data = f.read()
        convert = scramble if argv[1] == "scramble" else descramble
        with open(argv[3], "wb") as f:
            f.write(convert(data))
    elif len(argv) >= 5 and argv[1] == "get" and len(argv) % 2 == 1:
        parser = configparser.ConfigParser(interpolation=None, strict=False, comment_prefixes=(";", "#"))
        parser.read(argv[2], encoding="utf-8")
        for section, key in zip(argv[3::2], argv[4::2]):
            print(parser.get(section, key, fallback="<missing>"))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
