#!/usr/bin/env python3
# Writes the demo database's data files (deterministic, fixed seed) into
# the directory of this script.  The files are committed; run this only to
# change them.
import os
import random

os.chdir(os.path.dirname(os.path.abspath(__file__)))
rnd = random.Random(1986)
cities = ["Amsterdam", "Bergen", "Cork", "Dresden", "Espoo", "Faro", "Graz",
          "Haarlem", "Innsbruck", "Jena", "Kiel", "Lyon"]
first = ["Anna", "Bram", "Carla", "Dirk", "Eva", "Frits", "Greta", "Hugo",
         "Ilse", "Joost", "Karin", "Lars", "Mira", "Nils", "Olga", "Piet"]
last = ["Visser", "Smit", "Bakker", "Jansen", "Meijer", "Mulder", "Bos",
        "Vos", "Peters", "Hendriks", "Dekker", "Brouwer"]
words = ["bolt", "nut", "washer", "hinge", "bracket", "spring", "gear",
         "shaft", "bearing", "valve", "pump", "filter"]
sizes = ["small", "medium", "large", "heavy", "mini"]


def date(y, m, d):
    return "%02d/%02d/%04d" % (m, d, y)


def rnddate(y0, y1):
    y = rnd.randint(y0, y1)
    m = rnd.randint(1, 12)
    d = rnd.randint(1, 28)
    return date(y, m, d)


def amount(hundredths):
    sign = "-" if hundredths < 0 else ""
    return "%s%d.%02d" % (sign, abs(hundredths) // 100, abs(hundredths) % 100)


with open("customer.dat", "w") as f:
    for c in range(1, 301):
        name = "%s %s" % (rnd.choice(first), rnd.choice(last))
        bal = rnd.randint(-50000, 2000000)
        credit = rnd.choice([500000, 1000000, 2500000, 5000000])
        f.write("%d|%s|%s|%s|%s|%s|\n" % (
            c, name, rnd.choice(cities), amount(bal), amount(credit),
            rnddate(1985, 1999)))

# Product descriptions are unique (the index on descr is).
descrs = ["%s %s" % (s, w) for s in sizes for w in words]
rnd.shuffle(descrs)
with open("product.dat", "w") as f:
    for p in range(1, 61):
        price = rnd.randint(50, 50000)
        f.write("%d|%s|%d.%02d|%d|%.3f|\n" % (
            p, descrs[p - 1][:20], price // 100, price % 100, rnd.randint(0, 500),
            rnd.uniform(0.01, 25.0)))

with open("orders.dat", "w") as f:
    for o in range(1, 2001):
        hh = rnd.randint(8, 17)
        mm = rnd.randint(0, 59)
        f.write("%d|%d|%s|%02d:%02d|\n" % (
            o, rnd.randint(1, 300), rnddate(1990, 2001), hh, mm))

with open("item.dat", "w") as f:
    for o in range(1, 2001):
        n = rnd.randint(1, 3)
        for line in range(1, n + 1):
            f.write("%d|%d|%d|%d|\n" % (o, line, rnd.randint(1, 60), rnd.randint(1, 100)))
