#!/usr/bin/env python3
"""Fails unless every option the program accepts (zelkalac --list-options)
appears in its manual page, and every command has a section of the synopsis.

  check_manual.py PROGRAM PAGE
"""
import re
import subprocess
import sys


def main():
    program, page = sys.argv[1], sys.argv[2]
    names = subprocess.run([program, "--list-options"], check=True, capture_output=True,
                           text=True).stdout.split()
    text = open(page, encoding="utf-8").read()
    # The page's roff: "\-" is a minus, "\fB" and the like change the font.
    plain = re.sub(r"\\f[BIRP]|\\f\(..", "", text).replace("\\-", "-").replace("\\(em", "-")
    missing = [n for n in names if not re.search(r"(?<![\w-])" + re.escape(n) + r"(?![\w-])", plain)]
    for command in ("decode", "test", "info"):
        if not re.search(r"zelkalac %s " % command, plain):
            missing.append("the command " + command)
    if not names:
        missing.append("every option (--list-options gave none)")
    if missing:
        sys.exit("%s does not name: %s" % (page, ", ".join(missing)))
    print("%s names all %d options" % (page, len(names)))


if __name__ == "__main__":
    main()
