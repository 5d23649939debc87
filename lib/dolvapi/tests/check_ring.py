#!/usr/bin/python3
"""Outside check of a log archive folder: reads dolvlog.ini with configparser and checks the ring against the
files. Usage: check_ring.py ARCHIVE_FOLDER RING_SIZE. Exit 0 when the index and the folder agree."""
import configparser
import os
import sys


def main():
    folder, size = sys.argv[1], int(sys.argv[2])
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(os.path.join(folder, "dolvlog.ini"))
    count = ini.getint("pax", "size")
    head = ini.getint("pax", "head")
    tail = ini.getint("pax", "tail")
    names = {}
    for key, value in ini.items("files"):
        pos = int(key[1:])
        if value:
            names[pos] = value
    problems = []
    if not (0 <= head <= size and 0 <= tail <= size and count <= size):
        problems.append("positions outside the ring")
    if (head + count) % (size + 1) != tail:
        problems.append("head %d + count %d does not reach tail %d" % (head, count, tail))
    ring = [(head + i) % (size + 1) for i in range(count)]
    if sorted(ring) != sorted(names):
        problems.append("named positions %s, ring positions %s" % (sorted(names), sorted(ring)))
    on_disk = sorted(n for n in os.listdir(folder) if n != "dolvlog.ini")
    if on_disk != sorted(names.values()):
        problems.append("files %s, index %s" % (on_disk, sorted(names.values())))
    total = sum(os.path.getsize(os.path.join(folder, n)) for n in names.values() if n in on_disk)
    if ini.getint("folder", "size") != total:
        problems.append("folder size %s, files %d" % (ini.get("folder", "size"), total))
    for p in problems:
        print("check_ring: " + p)
    sys.exit(1 if problems else 0)


main()
