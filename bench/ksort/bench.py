#!/usr/bin/env python3
"""Benchmark of ksort against GNU sort on rows like the query processor's
intermediate files: medians of alternating runs, ratios and peak memory.

usage: bench/ksort/bench.py [--ksort PATH] [--lines N] [--runs R] [--dir DIR]

PATH defaults to $KALDO_BIN/ksort, else build/bin/ksort under the source
tree.  Build it optimised first, for example:
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-rel ksort
"""
import argparse
import gc
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TAB = "\t"
KS_DEFBUDGET_MB = 16  # ksort's memory budget unless -S (KS_DEFBUDGET in tools/ksort/ksort.h)


def rows(n, seed):
    """n rows of about 37 bytes: INTEGER "%6d", a 12-byte STRING and a
    4-byte AMOUNT "%12ld.%.2ld", each followed by a TAB."""
    rng = random.Random(seed)
    letters = "abcdefghij"
    out = []
    for _ in range(n):
        v = rng.randint(-99999999, 99999999)
        whole = abs(v) // 100 * (-1 if v < 0 else 1)
        amount = "%12d.%02d" % (whole, abs(v) % 100)
        if v < 0 and whole == 0:
            amount = amount[:10] + "-" + amount[11:]
        word = "".join(rng.choice(letters) for _ in range(12))
        out.append("%6d\t%s\t%s\t\n" % (rng.randint(-32768, 32767), word, amount))
    return "".join(out)


TIME = shutil.which("time", path="/usr/bin:/bin")


def timed(cmd, env, work):
    """Wall seconds and peak resident kilobytes of one run (the peak from
    /usr/bin/time when it is there: a forked child's own counter starts
    with the size of this script)."""
    rssf = os.path.join(work, "rss")
    full = [TIME, "-f", "%M", "-o", rssf] + cmd if TIME else cmd
    t0 = time.perf_counter()
    p = subprocess.run(full, env=env, stdout=subprocess.DEVNULL)
    t1 = time.perf_counter()
    if p.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    rss = 0
    if TIME:
        with open(rssf) as f:
            rss = int(f.read().split()[-1])
    return t1 - t0, rss


def main():
    ap = argparse.ArgumentParser()
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    dflt = os.path.join(os.environ.get("KALDO_BIN", os.path.join(top, "build", "bin")), "ksort")
    ap.add_argument("--ksort", default=dflt)
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--dir", default=None)
    a = ap.parse_args()
    if a.runs < 5:
        sys.exit("at least 5 runs")
    gnu = shutil.which("sort")
    work = tempfile.mkdtemp(prefix="ksbench.", dir=a.dir)
    env = dict(os.environ, LC_ALL="C", KALDOTMP="/tmp")
    try:
        src = os.path.join(work, "in")
        big = os.path.join(work, "in5")
        data = rows(a.lines, 20261222)
        with open(src, "w") as f:
            f.write(data)
        with open(big, "w") as f:
            for _ in range(5):
                f.write(data)
        size = len(data)
        del data
        gc.collect()
        out_k = os.path.join(work, "out.k")
        out_g = os.path.join(work, "out.g")
        # name, input, ksort arguments, GNU sort arguments with the same meaning
        cases = [
            ("one numeric key descending", src, ["-t\\011", "+2rn", "-3"], ["-s", "-t", TAB, "-k3,3nr"]),
            ("unique whole lines", src, ["-ut\\011"], ["-u", "-t", TAB]),
            ("group-by keys: number, then text", src,
             ["-t\\011", "+0n", "-1", "+1", "-2"], ["-s", "-t", TAB, "-k1,1n", "-k2,2"]),
            ("5x input, GNU sort given ksort's default budget", big,
             ["-t\\011", "+2rn", "-3"], ["-s", "-S", "%dM" % KS_DEFBUDGET_MB, "-t", TAB, "-k3,3nr"]),
        ]
        print("%d lines of %d bytes on average, %d alternating runs, %d cores\n"
              % (a.lines, size // a.lines, a.runs, os.cpu_count()))
        print("| case | ksort s | GNU 1 thread s | ratio | GNU default threads s | ratio | ksort peak MB | GNU 1 thread peak MB |")
        print("|---|---|---|---|---|---|---|---|")
        for name, inp, kargs, gargs in cases:
            with open(inp, "rb") as f:  # warm page cache
                while f.read(1 << 20):
                    pass
            kcmd = [a.ksort] + kargs + ["-o", out_k, inp]
            g1 = [gnu, "--parallel=1"] + gargs + ["-o", out_g, inp]
            gn = [gnu] + gargs + ["-o", out_g, inp]
            times = {"k": [], "g1": [], "gn": []}
            rss = {"k": 0, "g1": 0}
            for _ in range(a.runs):
                for key, cmd in (("k", kcmd), ("g1", g1), ("gn", gn)):
                    t, m = timed(cmd, env, work)
                    times[key].append(t)
                    if key in rss:
                        rss[key] = max(rss[key], m)
            subprocess.run(g1, env=env, check=True)
            if subprocess.run(["cmp", "-s", out_k, out_g]).returncode != 0:
                sys.exit("outputs differ: %s" % name)
            mk, m1, mn = (statistics.median(times[k]) for k in ("k", "g1", "gn"))
            print("| %s | %.3f | %.3f | %.2f | %.3f | %.2f | %.1f | %.1f |"
                  % (name, mk, m1, m1 / mk, mn, mn / mk, rss["k"] / 1024, rss["g1"] / 1024))
        print("\nratio: GNU sort's median time over ksort's (above 1: ksort is faster);"
              " outputs compared byte for byte.")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
