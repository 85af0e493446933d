#!/usr/bin/env python3
"""Writes the example series of ARI files into examples/d/data/map/.

Six experiments of one preparation paced at cycle lengths of 1000 down to 300 ms, entered in that
order (the shortest CL last). Per lead, the activation time lies between 5 and 60 ms and the
activation-recovery interval follows a restitution curve ARI = a * (1 - exp(-b * DI)) of the
diastolic interval DI = CL - ARI, with a and b varying smoothly over the 8 x 8 electrode grid and
a little measurement noise. Each file holds four header integers (leads, series, experiment
number, CL) and then the activation times and the recovery times of leads 1 to 64, eight values a
line, with CR LF line ends as the recording system writes them.
"""
import math
import os
import random

CYCLE_LENGTHS = [1000, 800, 600, 500, 400, 300]


def restitution_ari(a, b, cl):
    """Solves ARI = a * (1 - exp(-b * (CL - ARI))) by fixed-point iteration."""
    ari = a * 0.8
    for _ in range(200):
        ari = a * (1.0 - math.exp(-b * (cl - ari)))
    return ari


def main():
    rng = random.Random(20261214)
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(here, "d", "data", "map")
    os.makedirs(folder, exist_ok=True)
    leads = []
    for lead in range(64):
        row, column = divmod(lead, 8)
        a = 230.0 + 25.0 * math.sin(row / 2.5) + 10.0 * math.cos(column / 3.0)
        b = 0.006 + 0.002 * (row / 7.0) + 0.001 * (column / 7.0)
        activation = 5.0 + 6.0 * row + 1.5 * column + rng.uniform(0.0, 3.0)
        leads.append((a, b, activation))
    for number, cl in enumerate(CYCLE_LENGTHS, start=1):
        activation = []
        recovery = []
        for a, b, act in leads:
            act_time = act + rng.gauss(0.0, 0.4)
            ari = restitution_ari(a, b, cl) + rng.gauss(0.0, 1.5)
            activation.append(act_time)
            recovery.append(act_time + ari)
        lines = ["%d %d %d %d" % (64, 2, number, cl)]
        values = ["%.2f" % v for v in activation + recovery]
        for start in range(0, len(values), 8):
            lines.append(" ".join(values[start:start + 8]))
        with open(os.path.join(folder, "exp%d.ari" % number), "w", newline="") as out:
            out.write("\r\n".join(lines) + "\r\n")


if __name__ == "__main__":
    main()
