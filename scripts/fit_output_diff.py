#!/usr/bin/env python3
"""Says where two outputs of ari-fit differ, field by field.

    python3 scripts/fit_output_diff.py A B [MOST]

A and B are two tables (.txt: fields between blanks), two CSV files (.csv) or two pages (.svg).
For a table or a CSV file, prints each differing field as its line, lead, block and column
with both values and, where both are numbers, their relative difference (at most MOST fields,
default 12), then the count of differing fields by column. For a page, prints the first
differing lines, cut short. Exits 0; it only describes.
"""

import sys


# The table's status (the 16th column) may hold blanks; seven columns follow it.
STATUS_COLUMN = 15
COLUMNS_AFTER_STATUS = 7


def fields(line, csv):
    line = line.rstrip("\r\n")
    if csv:
        return line.split(",")
    words = line.split()
    if len(words) <= STATUS_COLUMN + COLUMNS_AFTER_STATUS:
        return words
    status = " ".join(words[STATUS_COLUMN:-COLUMNS_AFTER_STATUS])
    return words[:STATUS_COLUMN] + [status] + words[-COLUMNS_AFTER_STATUS:]


def relative(a, b):
    """The relative difference of two numbers, or None when either is not a number."""
    try:
        x, y = float(a), float(b)
    except ValueError:
        return None
    scale = max(abs(x), abs(y))
    return 0.0 if scale == 0 else abs(x - y) / scale


def describe_fields(a_lines, b_lines, csv, most):
    header = fields(a_lines[0], csv) if a_lines else []
    shown = 0
    by_column = {}
    if len(a_lines) != len(b_lines):
        print("  %d lines against %d" % (len(a_lines), len(b_lines)))
    for number, (a_line, b_line) in enumerate(zip(a_lines, b_lines), start=1):
        if a_line == b_line:
            continue
        a, b = fields(a_line, csv), fields(b_line, csv)
        if len(a) != len(b) or a_line.endswith("\r\n") != b_line.endswith("\r\n"):
            count(by_column, "(line shape)", None)
            if shown < most:
                print("  line %d: %r\n       vs %r" % (number, a_line[:200], b_line[:200]))
                shown += 1
            continue
        for column, (x, y) in enumerate(zip(a, b)):
            if x == y:
                continue
            name = header[column] if column < len(header) else "column %d" % (column + 1)
            difference = relative(x, y)
            count(by_column, name, difference)
            if shown < most:
                print("  line %d (lead %s, block %s) %s: %s vs %s%s"
                      % (number, a[0], a[1], name, x, y,
                         "" if difference is None else "  relative %.2g" % difference))
                shown += 1
    if by_column:
        print("  differing fields by column (count, largest relative difference): " +
              ", ".join("%s %d%s" % (name, n, "" if largest is None else " %.2g" % largest)
                        for name, (n, largest) in sorted(by_column.items())))


def count(by_column, name, difference):
    n, largest = by_column.get(name, (0, None))
    if difference is not None:
        largest = difference if largest is None else max(largest, difference)
    by_column[name] = (n + 1, largest)


def describe_lines(a_lines, b_lines, most):
    shown = 0
    for number, (a_line, b_line) in enumerate(zip(a_lines, b_lines), start=1):
        if a_line != b_line and shown < most:
            print("  line %d: %s\n       vs %s" % (number, a_line.rstrip()[:200],
                                                   b_line.rstrip()[:200]))
            shown += 1
    if len(a_lines) != len(b_lines):
        print("  %d lines against %d" % (len(a_lines), len(b_lines)))


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: %s A B [MOST]\n" % argv[0])
        return 2
    most = int(argv[3]) if len(argv) == 4 else 12

    def lines(name):
        with open(name, encoding="utf-8", errors="replace", newline="") as f:
            return f.readlines()

    a_lines, b_lines = lines(argv[1]), lines(argv[2])
    if argv[1].endswith(".csv") or argv[1].endswith(".txt"):
        describe_fields(a_lines, b_lines, argv[1].endswith(".csv"), most)
    else:
        describe_lines(a_lines, b_lines, most)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
