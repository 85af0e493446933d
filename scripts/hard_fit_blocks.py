#!/usr/bin/env python3
"""Writes SAS programs laid out the way ari writes them, whose blocks are hard for ari-fit.

    python3 scripts/hard_fit_blocks.py FOLDER [FILES [NEAR_LIMIT_FILES]]

writes FOLDER/hard1.sas ... FOLDER/hardFILES.sas (default 4), 60 blocks each. The blocks are
multimodal or otherwise hard: noise as large as the signal, two rises of very different rates, x
in two far clusters, data curving upward, data flat beyond saturation with a shallow interior
basin, ill-conditioned blocks, extreme scales (1e-200, 1e150), and a few blocks that have no fit.
Then NEAR_LIMIT_FILES more (default 1, numbered on), of blocks near the model's limits: spikes (y
near 0 and one large y at the largest x, whose optimum lies near b1 -> -infinity, some beyond the
range of numbers), outliers at the largest x of a rising curve, three or four points nearly on a
line (fitted to 1e-22 of sum(y^2)), and 22-point blocks whose 95 % set has an island. These have
a generator of their own, so that hard1 to hardFILES are the same whatever their number.
The same arguments always give the same bytes: fixed seeds, Python's own generator, numbers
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


class NearLimitBlocks(Blocks):
    """The kinds of block near the model's limits, from a generator of their own."""

    def spike(self):  # y near 0, one large y beyond them at the largest x
        top = round(self.u(100, 600))
        noise = self.rng.choice([0.01, 0.1, 1])
        points = [(round(self.u(1, top - 1)), round(self.rng.gauss(0, noise), 3))
                  for _ in range(self.count(2, 15))]
        points.append((top + self.rng.choice([1, 3, 10, 30]), round(self.u(1, 100), 2)))
        return self.with_origin(points)

    def outlier_at_the_largest_x(self):  # a small rising curve, and far above it its last point
        xs = sorted(set(round(self.u(5, 400)) for _ in range(self.count(4, 15))))
        a, b1 = self.u(1, 10), self.u(0.005, 0.05)
        points = [(x, round(rise(a, b1, x) + self.u(-1, 1), 2)) for x in xs]
        x, y = points[-1]
        points[-1] = (x + self.rng.choice([1, 3, 10]), round(y + self.u(20, 200), 2))
        return self.with_origin(points)

    def nearly_collinear(self):  # three or four points on a line through 0 but for 1e-10 of y
        slope = self.rng.choice([0.1, 0.25, 2, 7])
        xs = sorted(set(round(self.u(100, 900)) for _ in range(self.count(2, 3))), reverse=True)
        return self.with_origin(
            [(x, slope * x * (1 + self.rng.choice([-1, 1]) * self.u(1e-11, 1e-9))) for x in xs])

    def island(self):  # 22 points, two rises of very different rates, at x over three decades
        fast, slow = 10 ** self.u(-3, 0), 10 ** self.u(-5, -2)
        weight, noise = self.u(0, 1), self.u(0.2, 8)
        xs = [round(2 ** self.u(0, 10)) for _ in range(21)]
        return self.with_origin(
            [(x, round(-50 * (weight * math.expm1(-fast * x) + (1 - weight) * math.expm1(-slow * x))
                       + noise * self.u(-1, 1), 2)) for x in xs])

    KINDS = ["spike", "spike", "outlier_at_the_largest_x", "nearly_collinear", "island"]


# Blocks near the limits known to be hard: a spike whose basin lies 3e-5 below its limit beyond
# a stretch where the profile runs along it, four points nearly on a line whose optimum lies 28 %
# below the straight line, and two 22-point blocks whose 95 % set has an island beyond the first
# crossing of its upper side.
NEAR_LIMIT_BLOCKS = [
    [(260, 0.007), (261, 0.006), (32, 0), (272, -0.003), (215, 0.002), (27, 0.018), (374, 98.88),
     (0, 0)],
    [(551, 55.100000001), (539, 53.899999999), (528, 52.8), (0, 0)],
    [(347, 17.12), (70, 6.93), (36, 3.42), (2, 3.12), (104, 10.87), (295, 18.55), (5, 1.68),
     (26, 3.78), (3, -0.61), (136, 11.06), (230, 9.29), (2, 6.95), (7, 10.28), (101, 7.05),
     (305, 15.73), (6, 9.38), (143, 9.72), (332, 14.28), (128, 9.78), (118, 9.21), (9, 5.75),
     (0, 0)],
    [(12, 1.28), (12, -2.29), (117, 4.14), (13, -1.83), (3, 0.51), (30, -0.82), (12, -0.36),
     (7, 0.52), (3, 3.65), (5, -0.29), (102, 5.95), (5, 2.83), (5, 2.1), (155, 2.36), (2, 1.61),
     (624, 2.02), (259, -0.25), (55, 3.81), (11, -2.68), (9, -1.67), (1, -1.52), (0, 0)],
]
NEAR_LIMIT_SEED = 20270102


def write(folder, index, text):
    with open(os.path.join(folder, "hard%d.sas" % index), "w", newline="") as out:
        out.write("".join(text))


def main(argv):
    if len(argv) not in (2, 3, 4):
        sys.stderr.write("usage: %s FOLDER [FILES [NEAR_LIMIT_FILES]]\n" % argv[0])
        return 2
    folder = argv[1]
    files = int(argv[2]) if len(argv) >= 3 else 4
    near_limit_files = int(argv[3]) if len(argv) == 4 else 1
    blocks = Blocks(SEED)
    for index in range(1, files + 1):
        text = []
        for number in range(1, BLOCKS_PER_FILE + 1):
            points = blocks.next_block(number)
            if index == 1 and number == BLOCKS_PER_FILE:
                points = BASIN_BELOW_THE_LIMIT
            text.append(block_text(number, points))
        write(folder, index, text)
    near = NearLimitBlocks(NEAR_LIMIT_SEED)
    for index in range(files + 1, files + near_limit_files + 1):
        text = []
        for number in range(1, BLOCKS_PER_FILE + 1):
            points = near.next_block(number)
            if index == files + 1 and number > BLOCKS_PER_FILE - len(NEAR_LIMIT_BLOCKS):
                points = NEAR_LIMIT_BLOCKS[number - 1 - (BLOCKS_PER_FILE - len(NEAR_LIMIT_BLOCKS))]
            text.append(block_text(number, points))
        write(folder, index, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
