#!/usr/bin/env python3
"""ari-fit against the programs a user would fit the same blocks with, as whole processes.

    python3 bench/peers.py ARI_FIT FOLDER [--runs N] [--sizes 6,200,2000,20000]
                           [--classes ordinary,saturating,mixed] [--timeout SECONDS]

writes FOLDER/<class>_<n>.sas, SAS programs laid out the way ari writes them, of 60 blocks of n
points each (the final (0, 0) included):

- ordinary: x from 20 to 600, b1 from 0.005 to 0.009 (b1 max(x) from 3 to 5.4), y on the curve
  with a disturbance of 2 %, rounded to 0.01;
- saturating: the same with b1 from 0.05 to 0.1 (b1 max(x) from 30 to 60): the curve is flat to
  rounding over the far points;
- mixed: every fifth block saturating (12 of 60), the others ordinary.

Then it times, as whole processes on each file, `ARI_FIT FILE` and the peers, each reading the
same file and fitting every block from the SAS program's starting values (b1 = 0.001, a = 50):

- a Python process running scipy.optimize.curve_fit (Debian: apt-get install python3-scipy);
- Rscript running nls (Debian: apt-get install r-base-core).

A peer that is missing is skipped. The programs run in turn, round after round (N rounds, default
5, after one round not counted); each run's CPU time (user and system, of the finished child) and
wall time are taken, and the table gives the medians and the median over the rounds of each
peer's CPU time over ari-fit's (above 1, ari-fit is faster). A command that runs longer than the
timeout (default 600 s) is stopped and its file's row says so. The peers are benchmark tools
only: nothing in the build or the tests needs them. The same arguments always write the same
files (a fixed seed, Python's own generator).
"""

import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import hard_fit_blocks  # noqa: E402  (the layout of a block as ari writes it)

SEED = 20260601
BLOCKS = 60

PYTHON_PEER = r'''
import sys
import numpy as np
from scipy.optimize import curve_fit

def model(x, b1, a):
    return a * (1 - np.exp(-b1 * x))

def blocks(path):
    points, inside = [], False
    with open(path) as f:
        for line in f:
            text = line.strip()
            if text == "cards;":
                points, inside = [], True
            elif text == ";" and inside:
                inside = False
                yield np.array(points)
            elif inside:
                points.append([float(v) for v in text.split()])

fitted = failed = 0
for data in blocks(sys.argv[1]):
    try:
        p, cov = curve_fit(model, data[:, 0], data[:, 1], p0=[0.001, 50])
        print("%.10g %.10g" % (p[1], p[0]))
        fitted += 1
    except Exception as e:
        print("failed: %s" % type(e).__name__)
        failed += 1
print("fitted %d failed %d" % (fitted, failed), file=sys.stderr)
'''

R_PEER = r'''
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
lines <- trimws(lines)
starts <- which(lines == "cards;")
ends <- which(lines == ";")
fitted <- 0
failed <- 0
for (s in starts) {
  e <- ends[ends > s][1]
  v <- scan(text = lines[(s + 1):(e - 1)], quiet = TRUE)
  d <- data.frame(x = v[c(TRUE, FALSE)], y = v[c(FALSE, TRUE)])
  f <- tryCatch(nls(y ~ a * (1 - exp(-b1 * x)), data = d, start = list(b1 = 0.001, a = 50)),
                error = function(err) NULL)
  if (is.null(f)) {
    cat("failed\n")
    failed <- failed + 1
  } else {
    p <- coef(f)
    cat(sprintf("%.10g %.10g\n", p[["a"]], p[["b1"]]))
    fitted <- fitted + 1
  }
}
message(sprintf("fitted %d failed %d", fitted, failed))
'''


def block_points(rng, n, saturating):
    a = rng.uniform(60, 100)
    b1 = rng.uniform(0.05, 0.1) if saturating else rng.uniform(0.005, 0.009)
    xs = sorted((round(rng.uniform(20, 600), 3) for _ in range(n - 1)), reverse=True)
    points = [(x, round(-a * math.expm1(-b1 * x) * (1 + rng.uniform(-0.02, 0.02)), 2))
              for x in xs]
    return points + [(0, 0)]


def write_file(path, kind, n):
    rng = random.Random("%d %s %d" % (SEED, kind, n))
    text = []
    for number in range(1, BLOCKS + 1):
        saturating = kind == "saturating" or (kind == "mixed" and number % 5 == 0)
        text.append(hard_fit_blocks.block_text(number, block_points(rng, n, saturating)))
    with open(path, "w", newline="") as out:
        out.write("".join(text))


def timed(command, timeout):
    """(cpu seconds, wall seconds) of one run, or None when it was stopped or failed."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > timeout:
            os.killpg(child.pid, 9)
            os.wait4(child.pid, 0)
            return None
        time.sleep(0.002)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode not in (0, 1):  # ari-fit exits with 1 where a block has no fit
        return None
    return usage.ru_utime + usage.ru_stime, wall


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("ari_fit")
    parser.add_argument("folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="6,200,2000,20000")
    parser.add_argument("--classes", default="ordinary,saturating,mixed")
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args(argv[1:])
    os.makedirs(args.folder, exist_ok=True)

    python_peer = os.path.join(args.folder, "peer_curve_fit.py")
    r_peer = os.path.join(args.folder, "peer_nls.R")
    with open(python_peer, "w") as out:
        out.write(PYTHON_PEER)
    with open(r_peer, "w") as out:
        out.write(R_PEER)
    ways = [("ari-fit", lambda f: [os.path.abspath(args.ari_fit), f])]
    # The Python that runs this script may not be the system's, which has Debian's scipy.
    with_scipy = [p for p in (sys.executable, "/usr/bin/python3") if shutil.which(p) and
                  subprocess.run([p, "-c", "import scipy.optimize"],
                                 stderr=subprocess.DEVNULL).returncode == 0]
    if with_scipy:
        ways.append(("curve_fit", lambda f: [with_scipy[0], python_peer, f]))
    else:
        print("skipped curve_fit: no scipy (apt-get install python3-scipy)", file=sys.stderr)
    if shutil.which("Rscript"):
        ways.append(("nls", lambda f: ["Rscript", r_peer, f]))
    else:
        print("skipped nls: no Rscript (apt-get install r-base-core)", file=sys.stderr)

    names = [name for name, _ in ways]
    header = "| file | " + " | ".join("%s cpu (wall) s" % n for n in names)
    header += "".join(" | %s / ari-fit" % n for n in names[1:]) + " |"
    print(header)
    print("|" + " --- |" * (1 + len(names) + len(names) - 1))
    for n in (int(v) for v in args.sizes.split(",")):
        for kind in args.classes.split(","):
            path = os.path.join(args.folder, "%s_%d.sas" % (kind, n))
            write_file(path, kind, n)
            runs = {name: [] for name in names}
            stopped = set()
            for round_index in range(args.runs + 1):
                for name, command in ways:
                    if name in stopped:
                        continue
                    result = timed(command(path), args.timeout)
                    if result is None:
                        stopped.add(name)
                    elif round_index > 0:
                        runs[name].append(result)
            cells = []
            for name in names:
                if name in stopped or not runs[name]:
                    cells.append("stopped or failed")
                else:
                    cpu = statistics.median(r[0] for r in runs[name])
                    wall = statistics.median(r[1] for r in runs[name])
                    cells.append("%.3g (%.3g)" % (cpu, wall))
            for name in names[1:]:
                pairs = list(zip(runs[name], runs["ari-fit"]))
                if name in stopped or "ari-fit" in stopped or not pairs:
                    cells.append("-")
                else:
                    cells.append("%.3g" % statistics.median(p[0] / max(q[0], 1e-6)
                                                           for p, q in pairs))
            print("| %s_%d | %s |" % (kind, n, " | ".join(cells)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
