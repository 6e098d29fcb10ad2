#!/usr/bin/env python3
"""Benchmark of kaldo export against sqlite3's .dump of the same rows:
a database of N records (default 1,000,000) made by kaldo create and
loaded by TBLOAD is exported to a sqlite3 script; the script is loaded into
sqlite3 (not timed) and sqlite3 NEW.db .dump is timed on that database.
Medians of alternating runs; the ratio is .dump's median over export's
(above 1: export is faster).

usage: bench/export/bench.py [--bin DIR] [--records N] [--runs R] [--dir DIR]

DIR defaults to $KALDO_BIN, else build/bin under the source tree.  Build
it optimised first, for example:
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-rel kaldo TBLOAD
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SCHEMA = """record item {cap}
    ino LONG key
    name STRING 20
    qty INTEGER
    price AMOUNT
    since DATE
    at TIME
    weight FLOAT
index item name
"""


def rows(n, seed):
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    out = []
    for i in range(1, n + 1):
        name = "".join(rng.choice(letters) for _ in range(rng.randint(4, 20)))
        out.append("%d|%s|%d|%d.%02d|%02d/%02d/%02d|%02d:%02d|%r\n" % (
            i, name, rng.randint(-32768, 32767), rng.randint(-999999, 999999), rng.randint(0, 99),
            rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 99),
            rng.randint(0, 23), rng.randint(0, 59), rng.uniform(-1e6, 1e6)))
    return "".join(out)


def timed(cmd, out, env):
    with open(out, "wb") as f:
        t = time.perf_counter()
        subprocess.run(cmd, stdout=f, env=env, check=True)
        return time.perf_counter() - t


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.environ.get("KALDO_BIN") or os.path.join(here, "..", "..", "build", "bin"))
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default=None)
    a = ap.parse_args()
    a.bin = os.path.abspath(a.bin)
    kaldo, tbload = os.path.join(a.bin, "kaldo"), os.path.join(a.bin, "TBLOAD")
    sqlite = shutil.which("sqlite3")
    if not sqlite:
        sys.exit("no sqlite3 on PATH")
    work = tempfile.mkdtemp(prefix="kaldo-export-bench-", dir=a.dir)
    try:
        env = dict(os.environ, DBPATH=work)
        env.pop("DBNAME", None)
        env.pop("DATETP", None)
        with open(os.path.join(work, "s.sch"), "w") as f:
            f.write(SCHEMA.format(cap=a.records))
        with open(os.path.join(work, "rows.dat"), "w") as f:
            f.write(rows(a.records, 1))
        with open(os.path.join(work, "f.lst"), "w") as f:
            f.write("ino|name|qty|price|since|at|weight|\n")
        subprocess.run([kaldo, "create", "s.sch"], cwd=work, env=env, check=True)
        t = time.perf_counter()
        subprocess.run([tbload, "-n", "file.db", "item", "rows.dat", "f.lst", "SQL:", "bench"],
                       cwd=work, env=env, check=True, stdout=subprocess.DEVNULL)
        load = time.perf_counter() - t
        script = os.path.join(work, "export.sql")
        timed([kaldo, "export", "item"], script, env)
        newdb = os.path.join(work, "new.db")
        with open(script, "rb") as f:
            subprocess.run([sqlite, newdb], stdin=f, check=True)
        ex, du = [], []
        for _ in range(a.runs):
            ex.append(timed([kaldo, "export", "item"], script, env))
            du.append(timed([sqlite, newdb, ".dump"], os.path.join(work, "dump.sql"), env))
        others = {}
        for fmt in ("postgres", "csv"):
            out = os.path.join(work, fmt)
            os.makedirs(out, exist_ok=True)
            ts = []
            for _ in range(a.runs):
                t = time.perf_counter()
                subprocess.run([kaldo, "export", "--format", fmt, "--out", os.path.join(out, "x.sql") if fmt != "csv" else out,
                                "item"], env=env, check=True)
                ts.append(time.perf_counter() - t)
            others[fmt] = statistics.median(ts)
        me, md = statistics.median(ex), statistics.median(du)
        print("records %d (TBLOAD %.2f s), runs %d" % (a.records, load, a.runs))
        print("kaldo export: median %.3f s, script %d bytes" % (me, os.path.getsize(script)))
        print("sqlite3 .dump: median %.3f s, dump %d bytes" % (md, os.path.getsize(os.path.join(work, "dump.sql"))))
        print("ratio (.dump / export): %.2f" % (md / me))
        for fmt, t in others.items():
            print("kaldo export --format %s: median %.3f s" % (fmt, t))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
