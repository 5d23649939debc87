"""Test peer: reads an INI file with Python's configparser and prints it as "[section]" and "key=value" lines.

Usage: ini_dump.py <file.ini> <output.txt>. Keys keep their case; sections and keys come in file order.
"""
import configparser
import sys


def main():
    parser = configparser.ConfigParser(strict=False, interpolation=None)
    parser.optionxform = str  # keep the key spelling the writer used
    with open(sys.argv[1], encoding="latin-1") as f:
        parser.read_file(f)
    lines = []
    for section in parser.sections():
        lines.append("[%s]" % section)
        for key, value in parser.items(section, raw=True):
            lines.append("%s=%s" % (key, value))
    with open(sys.argv[2], "w", encoding="latin-1", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
