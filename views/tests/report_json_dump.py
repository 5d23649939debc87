#!/usr/bin/python3
"""Reads a report document as its renderer does (strict JSON, UTF-8) and prints it flat for the tests:
"KEYS path a,b,c" gives an object's member names in file order, "path=value" a value as JSON, where a list of
plain values is printed whole and other lists are walked as path[i]."""
import json
import sys


def reject(name):
    raise ValueError("not JSON: " + name)


def plain(v):
    return not isinstance(v, (dict, list)) or (isinstance(v, list) and all(not isinstance(x, (dict, list)) for x in v))


def walk(path, v, out):
    if isinstance(v, dict):
        out.append("KEYS %s %s" % (path, ",".join(v.keys())))
        for k, x in v.items():
            walk(path + "." + k, x, out)
    elif isinstance(v, list) and not plain(v):
        out.append("%s#=%d" % (path, len(v)))
        for i, x in enumerate(v):
            walk("%s[%d]" % (path, i), x, out)
    else:
        out.append("%s=%s" % (path, json.dumps(v, ensure_ascii=False)))


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    doc = json.loads(raw.decode("utf-8"), object_pairs_hook=lambda pairs: dict(pairs), parse_constant=reject)
    out = ["KEYS / " + ",".join(doc.keys())]
    for k, x in doc.items():
        walk(k, x, out)
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


main()
