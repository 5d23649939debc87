#!/usr/bin/python3
"""Writes every argument after the output path to that path, each followed by a NUL byte."""
import os
import sys

with open(sys.argv[1], "wb") as f:
    for arg in sys.argv[2:]:
        f.write(os.fsencode(arg) + b"\0")
