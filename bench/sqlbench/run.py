#!/usr/bin/env python3
"""The benchmark of KALDO SQL against sqlite3 on the same rows: customers
and orders (gen.py), eight cases run by both systems alternating, output
discarded; medians, ratios (ours over sqlite3's: below 1 we are faster),
peak resident memory, and with --size both the growth from a tenth to the
full size.  Also the raw read of the database files for the scan, and
ksort against GNU sort (one thread and default threads).

usage: bench/sqlbench/run.py [--size full|tenth|both] [--runs R] [--bin DIR] [--only WORDS]

--only load,scan,... measures just the cases named by their first word
(load lookups range scan join group order delete reference); the load is
then run once, untimed, when it is not among them.

DIR defaults to build-bench/bin under the source tree, an optimised build:
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ninja -C build-bench SQL kaldo TBLOAD ksort
"""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import gen  # noqa: E402

SCHEMA = """record customer {nc}
    cust_no LONG key
    name STRING 20
    city STRING 12
    balance AMOUNT
    opened DATE
record orders {no}
    ord_no LONG key
    cust_no LONG link customer
    amount AMOUNT
    odate DATE
    qty INTEGER
index customer city
index orders odate
"""

SQLITE_LOAD = """create table customer(cust_no integer primary key, name text, city text, balance integer, opened text);
create table orders(ord_no integer primary key, cust_no integer, amount integer, odate text, qty integer);
.separator |
.import cust.txt customer
.import ord.txt orders
create index customer_city on customer(city);
create index orders_odate on orders(odate);
create index orders_cust on orders(cust_no);
"""

KALDO_LOAD = "insert into customer : from 'cust.dat'/\ninsert into orders : from 'ord.dat'/\n"

# name, our statements, sqlite3's
CASES = [
    ("range: orders of one month",
     "select * from orders where odate >= 03/01/95 and odate <= 03/31/95/\n",
     "select * from orders where odate between '1995-03-01' and '1995-03-31';\n"),
    ("scan: count(*) of qty > 90",
     "select count(*) from orders where qty > 90/\n",
     "select count(*) from orders where qty > 90;\n"),
    ("join: one city's customers with their orders",
     "select name, ord_no, amount from customer, orders where city = 'Bergen' and customer.cust_no = orders.cust_no/\n",
     "select name, ord_no, amount from customer, orders where city = 'Bergen' and customer.cust_no = orders.cust_no;\n"),
    ("group by city: count(*), sum(balance)",
     "select city, count(*), sum(balance) from customer group by city/\n",
     "select city, count(*), sum(balance) from customer group by city;\n"),
    ("order by amount desc, all orders",
     "select * from orders order by amount desc/\n",
     "select * from orders order by amount desc;\n"),
]
DELETE = ("delete orders where odate >= 01/01/95 and odate <= 12/31/95/\n",
          "delete from orders where odate between '1995-01-01' and '1995-12-31';\n")
NLOOKUPS = 1000


class bench:
    def __init__(self, a, size):
        self.a, self.size = a, size
        self.work = tempfile.mkdtemp(prefix="kb", dir="/tmp")  # short: KALDOTMP's limit
        self.tmp = os.path.join(self.work, "t")
        os.mkdir(self.tmp)
        self.spawn = os.path.join(self.work, "spawn")
        subprocess.run(["cc", "-O2", "-o", self.spawn, os.path.join(HERE, "spawn.c")], check=True)
        self.sqlite = shutil.which("sqlite3") or sys.exit("no sqlite3 on PATH")
        self.rows = []  # (case, ours s, sqlite s, ours KB, sqlite KB)

    def path(self, *p):
        return os.path.join(self.work, *p)

    def env(self, db):
        e = {"PATH": a_bin(self.a) + ":/usr/bin:/bin", "HOME": self.work, "LANG": "C", "LC_ALL": "C",
             "DBPATH": db, "KALDOTMP": self.tmp, "SHELL": "/bin/sh"}
        return e

    def run(self, cmd, cwd, env, stdin="/dev/null", stdout="/dev/null"):
        """(seconds, peak KB) of one whole process"""
        err = self.path("err")
        p = subprocess.run([self.spawn, stdin, stdout, err] + cmd, cwd=cwd, env=env,
                           stdout=subprocess.PIPE, check=True, text=True)
        s, kb, rc = p.stdout.split()
        if rc != "0":
            with open(err) as f:
                sys.exit("failed (%s): %s\n%s" % (rc, " ".join(cmd), f.read()[-2000:]))
        return float(s), int(kb)

    def script(self, name, text):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(text)
        return p

    def wanted(self, name):
        if not self.a.only:
            return True
        first = name.split()[0].rstrip(":")
        if first[0].isdigit():
            first = "lookups"
        return first in self.a.only.split(",")

    def measure(self, name, ours, theirs, before=None):
        """ours and theirs: () -> (s, KB); before: untimed preparation per run"""
        if not self.wanted(name):
            if name.startswith("load"):
                before("o")
                ours()
                before("s")
                theirs()
            return
        t_o, t_s, m_o, m_s = [], [], 0, 0
        for i in range(self.a.runs):
            pair = [("o", ours), ("s", theirs)]
            if i % 2:
                pair.reverse()
            for who, fn in pair:
                if before:
                    before(who)
                s, kb = fn()
                if who == "o":
                    t_o.append(s)
                    m_o = max(m_o, kb)
                else:
                    t_s.append(s)
                    m_s = max(m_s, kb)
        row = (name, statistics.median(t_o), statistics.median(t_s), m_o, m_s)
        self.rows.append(row)
        print("  %-48s %9.3f %9.3f  ratio %5.2f  %7.1f MB %7.1f MB" %
              (row[0], row[1], row[2], row[1] / row[2], row[3] / 1024, row[4] / 1024), flush=True)

    def go(self):
        nc, no = gen.sizes(self.size)
        print("size %s: %d customers, %d orders, %d runs" % (self.size, nc, no, self.a.runs), flush=True)
        gen.write(nc, no, self.path("cust.dat"), self.path("ord.dat"), self.path("cust.txt"), self.path("ord.txt"))
        with open(self.path("s.sch"), "w") as f:
            f.write(SCHEMA.format(nc=nc, no=no))
        bindir = a_bin(self.a)
        kaldo, sql, ksort = (os.path.join(bindir, n) for n in ("kaldo", "SQL", "ksort"))
        kdb, sdb = self.path("kdb"), self.path("s.db")
        kload = self.script("kload.sql", KALDO_LOAD)
        sload = self.script("sload.sql", SQLITE_LOAD)

        def prep_load(who):
            if who == "o":
                shutil.rmtree(kdb, ignore_errors=True)
                os.mkdir(kdb)
                for n in ("cust.dat", "ord.dat", "s.sch"):
                    shutil.copy(self.path(n), kdb)
            elif os.path.exists(sdb):
                os.remove(sdb)
            warm(self.path("cust.dat"), self.path("ord.dat"), self.path("cust.txt"), self.path("ord.txt"))

        self.measure("load: create, insert both files, indexes",
                     lambda: self.run(["sh", "-c", 'kaldo create s.sch && exec SQL'], kdb, self.env(kdb), kload,
                                      self.path("load.out")),
                     lambda: self.run([self.sqlite, sdb], self.work, self.env(kdb), sload),
                     prep_load)
        with open(self.path("load.out")) as f:
            said = f.read()
        for n in (nc, no):
            if "TBLOAD: %d record(s) inserted, 0 refused" % n not in said:
                sys.exit("the load did not insert %d records:\n%s" % (n, said))
        kfiles = sorted(os.path.join(kdb, n) for n in os.listdir(kdb) if n.endswith((".db", ".idx")))
        keys = gen.lookups(NLOOKUPS, no)
        cases = [("1,000 point lookups by key",
                  "".join("select * from orders where ord_no = %d/\n" % k for k in keys),
                  "".join("select * from orders where ord_no = %d;\n" % k for k in keys))] + CASES
        for n, (name, ko, so) in enumerate(cases):
            kq, sq = self.script("k%d.sql" % n, ko), self.script("s%d.sql" % n, so)
            warm(*kfiles, sdb)
            self.measure(name,
                         lambda: self.run([sql], kdb, self.env(kdb), kq),
                         lambda: self.run([self.sqlite, sdb], self.work, self.env(kdb), sq))
            if name.startswith("scan"):
                self.check_count(sql, kdb, kq, sdb, sq)
        kdel, sdel = self.path("kdel"), self.path("del.db")
        kq, sq = self.script("kdel.sql", DELETE[0]), self.script("sdel.sql", DELETE[1])

        def prep_delete(who):
            if who == "o":
                shutil.rmtree(kdel, ignore_errors=True)
                shutil.copytree(kdb, kdel)
                warm(*(os.path.join(kdel, n) for n in os.listdir(kdel)))
            else:
                shutil.copy(sdb, sdel)
                warm(sdel)

        self.measure("delete: the orders of one year, fresh copy",
                     lambda: self.run([sql], kdel, self.env(kdel), kq),
                     lambda: self.run([self.sqlite, sdel], self.work, self.env(kdel), sq),
                     prep_delete)
        # References: the raw read of the files the scan reads, and the sort.
        warm(*kfiles, sdb)
        self.measure("reference: read the database files",
                     lambda: self.run(["cat"] + kfiles, kdb, self.env(kdb)),
                     lambda: self.run(["cat", sdb], kdb, self.env(kdb)))
        lines = self.path("lines")
        gen.sortlines(lines, no)
        warm(lines)
        out = self.path("sorted")
        gnu = shutil.which("sort")
        self.measure("reference: ksort / GNU sort 1 thread",
                     lambda: self.run([ksort, "-t\\011", "+2rn", "-3", "-o", out, lines], self.work, self.env(kdb)),
                     lambda: self.run([gnu, "--parallel=1", "-s", "-t", "\t", "-k3,3nr", "-o", out, lines],
                                      self.work, self.env(kdb)))
        self.measure("reference: ksort / GNU sort default threads",
                     lambda: self.run([ksort, "-t\\011", "+2rn", "-3", "-o", out, lines], self.work, self.env(kdb)),
                     lambda: self.run([gnu, "-s", "-t", "\t", "-k3,3nr", "-o", out, lines], self.work, self.env(kdb)))
        return self.rows

    def check_count(self, sql, kdb, kq, sdb, sq):
        ko, so = self.path("count.k"), self.path("count.s")
        self.run([sql], kdb, self.env(kdb), kq, ko)
        self.run([self.sqlite, sdb], self.work, self.env(kdb), sq, so)
        with open(ko) as f:
            kn = [w for w in f.read().replace("|", " ").split() if w.isdigit()]
        with open(so) as f:
            sn = f.read().split()
        if kn[-1:] != sn[-1:]:
            sys.exit("the scan counts differ: %s against %s" % (kn[-1:], sn[-1:]))

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def a_bin(a):
    return os.path.abspath(a.bin)


def warm(*paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 22):
                pass


def table(rows, size):
    out = ["| case (%s) | KALDO s | sqlite3 s | ratio | KALDO peak MB | sqlite3 peak MB |" % size,
           "|---|---|---|---|---|---|"]
    for name, o, s, mo, ms in rows:
        out.append("| %s | %.3f | %.3f | %.2f | %.1f | %.1f |" % (name, o, s, o / s, mo / 1024, ms / 1024))
    main = [r for r in rows if not r[0].startswith("reference")]
    if not main:
        return "\n".join(out)
    g = math.exp(sum(math.log(r[1] / r[2]) for r in main) / len(main))
    out.append("\ngeometric mean of the eight ratios: %.2f; worst ratio %.2f; largest KALDO peak %.1f MB"
               % (g, max(r[1] / r[2] for r in main), max(r[3] for r in main) / 1024))
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", choices=("full", "tenth", "both"), default="both")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--bin", default=os.path.join(TOP, "build-bench", "bin"))
    ap.add_argument("--only", default="", help="comma-separated first words of the cases to measure")
    a = ap.parse_args()
    if a.runs < 5:
        sys.exit("at least 5 runs")
    sizes = ["tenth", "full"] if a.size == "both" else [a.size]
    results = {}
    for size in sizes:
        b = bench(a, size)
        try:
            results[size] = b.go()
        finally:
            b.close()
    print("\nmachine: %d cores, %.1f GB memory; sqlite3 %s" % (
        os.cpu_count(), os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30,
        subprocess.run(["sqlite3", "-version"], stdout=subprocess.PIPE, text=True).stdout.split()[0]))
    for size in sizes:
        print("\n" + table(results[size], size))
    if len(sizes) == 2:
        print("\n| case | KALDO full / tenth | sqlite3 full / tenth |\n|---|---|---|")
        for t, f in zip(results["tenth"], results["full"]):
            print("| %s | %.1f | %.1f |" % (f[0], f[1] / t[1], f[2] / t[2]))


if __name__ == "__main__":
    main()
