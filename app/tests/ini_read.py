#!/usr/bin/python3
"""Reads an INI file with Python's configparser (strict: no duplicate sections or keys, no stray lines) and
prints every section and key as "section<TAB>key<TAB>value", one per line, in file order.
Exit 1 with the parser's message when the file does not parse."""
import configparser
import sys


def main(argv):
    parser = configparser.ConfigParser(interpolation=None, strict=True, comment_prefixes=(";", "#"),
                                       inline_comment_prefixes=None, empty_lines_in_values=False)
    parser.optionxform = str
    try:
        with open(argv[1], encoding="utf-8") as f:
            parser.read_file(f)
    except configparser.Error as e:
        sys.stdout.write("PARSE ERROR: %s\n" % e)
        return 1
    for section in parser.sections():
        for key, value in parser.items(section):
            sys.stdout.write("%s\t%s\t%s\n" % (section, key, value.replace("\n", "\\n")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
