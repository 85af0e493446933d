#!/usr/bin/env python3
"""Writes SAS programs laid out the way ari writes them, whose blocks are hard for ari-fit.

    python3 scripts/hard_fit_blocks.py FOLDER [FILES]

writes FOLDER/hard1.sas ... FOLDER/hardFILES.sas (default 4), 60 blocks each. The blocks are
multimodal or otherwise hard: noise as large as the signal, two rises of very different rates, x
in two far clusters, data curving upward, data flat beyond saturation with a shallow interior
basin, ill-conditioned blocks, extreme scales (1e-200, 1e150), and a few blocks that have no fit.
The same arguments always give the same bytes: a fixed seed, Python's own generator, numbers
written in the shortest form that reads back as the same double.
"""

import math
import os
import random
import sys

SEED = 20261215
BLOCKS_PER_FILE = 60


def field(value):
    """A number as ari writes it (a whole number right-aligned in 6 columns) or, when it is not
    a small whole number, in its shortest exact form after a space."""
    if value == int(value) and abs(value) < 99999:
        return "%6d" % int(value)
    return " " + repr(float(value))


def block_text(number, points):
    lines = [" data d;", " input x y;", " cards;"]
    lines += [field(x) + field(y) for x, y in points]
    lines += [
        " ;",
        " proc nlin;",
        "         parms",
        "         b1=0.001 a=50;",
        " model y = a * (1-exp(-b1*x));",
        " output out=b p=yhat r=yresid;",
        " proc plot data=b;",
        " plot y*x='a'",
        "  yhat*x='p';",
        " title 'No.%7d ';" % number,
        " run;",
        "  ",
    ]
    return "".join(line + "\r\n" for line in lines)


def rise(a, b1, x):
    return -a * math.expm1(-b1 * x)


class Blocks:
    """The kinds of block, each a function of the generator giving the points of one block,
    the final (0, 0) point included."""

    def __init__(self, seed):
        self.rng = random.Random(seed)

    def u(self, lo, hi):
        return self.rng.uniform(lo, hi)

    def count(self, lo, hi):
        return self.rng.randint(lo, hi)

    def with_origin(self, points):
        return points + [(0, 0)]

    def noisy(self):  # noise as large as the signal
        xs = [round(self.u(20, 700)) for _ in range(self.count(4, 12))]
        return self.with_origin([(x, round(rise(60, 0.01, x) + self.u(-30, 30), 2)) for x in xs])

    def two_rates(self):  # a fast rise and a slow one
        xs = [round(self.u(2, 900)) for _ in range(self.count(6, 20))]
        slow = self.u(0.001, 0.004)
        return self.with_origin(
            [(x, round(rise(40, 0.2, x) + rise(30, slow, x) + self.u(-2, 2), 2)) for x in xs])

    def rise_then_fall(self):  # a fast rise, then a slow fall
        xs = [round(self.u(-60, 400)) for _ in range(self.count(4, 20))]
        return self.with_origin(
            [(x, round(rise(40, 0.2, x) - rise(30, 0.003, x) + self.u(-2, 2), 2)) for x in xs])

    def two_clusters(self):  # x in two far clusters
        xs = [round(self.u(5, 25) if self.u(0, 1) < 0.5 else self.u(250, 400))
              for _ in range(self.count(4, 16))]
        return self.with_origin([(x, round(rise(80, 0.006, x) + self.u(-15, 15), 2)) for x in xs])

    def upward(self):  # curving upward
        xs = [round(self.u(-100, 300)) for _ in range(self.count(4, 16))]
        return self.with_origin(
            [(x, round(5 * math.expm1(0.008 * x) + self.u(-4, 4), 2)) for x in xs])

    def flat_with_basin(self):  # flat beyond saturation, a shallow basin inside
        xs = sorted(round(self.u(300, 1300)) for _ in range(self.count(4, 8)))
        level = self.u(80, 140)
        return self.with_origin([(x, round(level + self.u(-4, 4))) for x in reversed(xs)])

    def nearly_straight(self):  # b1 tiny against the range of x: a and b1 nearly dependent
        xs = [round(self.u(10, 1000)) for _ in range(self.count(5, 12))]
        return self.with_origin(
            [(x, round(rise(5e4, 1e-6, x) + self.u(-0.01, 0.01), 3)) for x in xs])

    def narrow_x(self):  # x in a narrow band far from 0: ill-conditioned
        xs = [1000 + round(self.u(0, 3), 1) for _ in range(self.count(4, 10))]
        return self.with_origin([(x, round(rise(70, 0.004, x) + self.u(-1, 1), 2)) for x in xs])

    def scaled(self):  # an ordinary shape at an extreme scale of x, y or both
        x_scale, y_scale = self.rng.choice(
            [(1e-200, 1.0), (1.0, 1e150), (1e150, 1e-200), (1e-200, 1e-200), (1e150, 1e150)])
        points = self.rng.choice([self.noisy, self.two_rates, self.upward, self.two_clusters])()
        return [(x * x_scale, y * y_scale) for x, y in points]

    def no_fit(self):  # a block that has no fit, each reason in turn
        kind = self.count(0, 4)
        if kind == 0:  # too few points
            return [(round(self.u(10, 500)), round(self.u(1, 90))), (0, 0)]
        if kind == 1:  # all y 0
            return [(round(self.u(10, 500)), 0) for _ in range(4)] + [(0, 0)]
        if kind == 2:  # a straight line through the origin
            slope = self.count(1, 5)
            return self.with_origin([(x, slope * x) for x in (50, 100, 200, 300)])
        if kind == 3:  # a step at 0
            level = self.count(20, 90)
            return self.with_origin([(x, level) for x in (40, 90, 300, 700)])
        return self.with_origin([(400, self.count(10, 90)) for _ in range(3)])  # one x besides 0

    KINDS = ["noisy", "two_rates", "rise_then_fall", "two_clusters", "upward", "flat_with_basin",
             "nearly_straight", "narrow_x", "scaled", "scaled", "no_fit"]

    def next_block(self, number):
        kind = self.KINDS[(number - 1) % len(self.KINDS)]
        return getattr(self, kind)()


# A block whose optimum lies just below the limit b1 -> infinity, known to be hard to find.
BASIN_BELOW_THE_LIMIT = [(1261, 116), (953, 114), (428, 112), (376, 112), (340, 115), (0, 0)]


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: %s FOLDER [FILES]\n" % argv[0])
        return 2
    folder = argv[1]
    files = int(argv[2]) if len(argv) == 3 else 4
    blocks = Blocks(SEED)
    for index in range(1, files + 1):
        text = []
        for number in range(1, BLOCKS_PER_FILE + 1):
            points = blocks.next_block(number)
            if index == 1 and number == BLOCKS_PER_FILE:
                points = BASIN_BELOW_THE_LIMIT
            text.append(block_text(number, points))
        with open(os.path.join(folder, "hard%d.sas" % index), "w", newline="") as out:
            out.write("".join(text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
