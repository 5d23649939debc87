#!/usr/bin/python3
"""Reads a CSV file with Python's csv module (strict quoting rules) and the given one-character delimiter and
prints every row as its cells joined by TAB, one row per line. Exit 1 with the parser's message when the file
does not parse."""
import csv
import sys


def main(argv):
    path, delimiter = argv[1], argv[2]
    try:
        with open(path, newline="", encoding="utf-8") as f:
            for row in csv.reader(f, delimiter=delimiter, strict=True):
                sys.stdout.write("\t".join(row) + "\n")
    except (csv.Error, UnicodeDecodeError) as e:
        sys.stdout.write("PARSE ERROR: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
