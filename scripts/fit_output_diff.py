#!/usr/bin/env python3
"""Says where two outputs of ari-fit differ, field by field.

    python3 scripts/fit_output_diff.py A B [MOST]

A and B are two tables (.txt: fields between blanks), two CSV files (.csv) or two pages (.svg).
For a table or a CSV file, prints each differing field as its line, lead, block and column
with both values and, where both are numbers, their relative difference (at most MOST fields,
default 12), then the count of differing fields by column. The columns are those the header
line of A names (after the table's "# partial file" line, where it has one). For a page, prints
the first differing lines, cut short. Exits 0; it only describes.
"""

import csv
import re
import sys


# The table's text columns: left-aligned, their texts may hold single blanks ("ok: curves upward
# (b1 < 0)", "5 of 6 points below 0"), and so may those of a comparison (ari-fit compare: its
# status and each series' fit's). Every other column is one word: a number, "-" or "unbounded".
# A text ends at two blanks or at the end of the line: the column after a text is wider than any
# number by two at least.
TEXT_COLUMNS = {"status", "warning", "status_base", "status_other"}
WORD = re.compile(r"\s*(\S+)")
TEXT = re.compile(r"\s*(\S+(?: \S+)*)")


def header_line(lines, csv_file):
    """The index of the header line: the first, or in a table the first after the mark of a
    partial file ("# partial file: ...")."""
    for index, line in enumerate(lines):
        if csv_file or not line.startswith("# "):
            return index
    return None


def fields(line, csv_file, header):
    """The fields of one line: as CSV for a CSV line; for a table row by the header's columns,
    and split at blanks where `header` is None (the header itself, the mark of a partial file)."""
    line = line.rstrip("\r\n")
    if csv_file:
        return next(csv.reader([line]), [])
    if header is None:
        return line.split()
    values, at = [], 0
    for name in header:
        match = (TEXT if name in TEXT_COLUMNS else WORD).match(line, at)
        if match is None:
            break  # fewer fields than the header names
        values.append(match.group(1))
        at = match.end()
    if line[at:].strip():
        values.append(line[at:].strip())  # more than the header names
    return values


def relative(a, b):
    """The relative difference of two numbers, or None when either is not a number."""
    try:
        x, y = float(a), float(b)
    except ValueError:
        return None
    scale = max(abs(x), abs(y))
    return 0.0 if scale == 0 else abs(x - y) / scale


def describe_fields(a_lines, b_lines, csv_file, most):
    header_index = header_line(a_lines, csv_file)
    header = [] if header_index is None else fields(a_lines[header_index], csv_file, None)
    lead = header.index("lead") if "lead" in header else 0
    block = header.index("block") if "block" in header else 1
    shown = 0
    by_column = {}
    if len(a_lines) != len(b_lines):
        print("  %d lines against %d" % (len(a_lines), len(b_lines)))
    for number, (a_line, b_line) in enumerate(zip(a_lines, b_lines), start=1):
        if a_line == b_line:
            continue
        columns = header if header_index is not None and number - 1 > header_index else None
        a, b = fields(a_line, csv_file, columns), fields(b_line, csv_file, columns)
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
                      % (number, field(a, lead), field(a, block), name, x, y,
                         "" if difference is None else "  relative %.2g" % difference))
                shown += 1
    if by_column:
        print("  differing fields by column (count, largest relative difference): " +
              ", ".join("%s %d%s" % (name, n, "" if largest is None else " %.2g" % largest)
                        for name, (n, largest) in sorted(by_column.items())))


def field(values, index):
    return values[index] if index < len(values) else "-"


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
