"""Deterministic workload of the benchmark: customers and their orders,
written in TBLOAD's row format (values followed by "|", dates MM/DD/YYYY,
amounts with two decimals) and, for sqlite3, the same rows with ISO dates
and amounts in integer hundredths."""
import datetime
import random

SEED = 19900101
CITIES = [
    "Aalborg", "Aarhus", "Antwerp", "Arnhem", "Basel", "Bergen", "Bern", "Bonn", "Bremen", "Brno",
    "Bruges", "Cork", "Delft", "Dijon", "Dresden", "Dublin", "Essen", "Gdansk", "Geneva", "Ghent",
    "Graz", "Haarlem", "Hamburg", "Helsinki", "Kiel", "Krakow", "Leiden", "Liege", "Lille", "Linz",
    "Lyon", "Malmo", "Munich", "Nantes", "Odense", "Oslo", "Oulu", "Porto", "Poznan", "Riga",
    "Rostock", "Salzburg", "Stavanger", "Tallinn", "Tampere", "Trondheim", "Turku", "Utrecht",
    "Vilnius", "Zurich",
]
LETTERS = "abcdefghijklmnopqrstuvwxyz"
D1980 = datetime.date(1980, 1, 1)
D1990 = datetime.date(1990, 1, 1)
D2000 = datetime.date(2000, 1, 1)


def sizes(size):
    """(customers, orders) of a size name."""
    return {"full": (100000, 1000000), "tenth": (10000, 100000)}[size]


def amount(h):
    """hundredths as the loader's text"""
    return "%s%d.%02d" % ("-" if h < 0 else "", abs(h) // 100, abs(h) % 100)


def write(ncust, nord, kcust, kord, qcust, qord):
    """Writes the four row files; returns nothing."""
    rng = random.Random(SEED)
    span80 = (D2000 - D1980).days
    span90 = (D2000 - D1990).days
    with open(kcust, "w") as k, open(qcust, "w") as q:
        for c in range(1, ncust + 1):
            name = "".join(rng.choice(LETTERS) for _ in range(rng.randint(5, 20)))
            city = rng.choice(CITIES)
            bal = rng.randint(-1000000, 10000000)
            d = D1980 + datetime.timedelta(days=rng.randrange(span80))
            k.write("%d|%s|%s|%s|%02d/%02d/%04d|\n" % (c, name, city, amount(bal), d.month, d.day, d.year))
            q.write("%d|%s|%s|%d|%s\n" % (c, name, city, bal, d.isoformat()))
    with open(kord, "w") as k, open(qord, "w") as q:
        for o in range(1, nord + 1):
            cust = rng.randint(1, ncust)
            amt = rng.randint(1, 999999)
            d = D1990 + datetime.timedelta(days=rng.randrange(span90))
            qty = rng.randint(1, 100)
            k.write("%d|%d|%s|%02d/%02d/%04d|%d|\n" % (o, cust, amount(amt), d.month, d.day, d.year, qty))
            q.write("%d|%d|%d|%s|%d\n" % (o, cust, amt, d.isoformat(), qty))


def lookups(n, nord, seed=SEED + 1):
    """n random order numbers"""
    rng = random.Random(seed)
    return [rng.randint(1, nord) for _ in range(n)]


def sortlines(path, n, seed=SEED + 2):
    """n TAB-separated lines with a numeric third field, for the sort case"""
    rng = random.Random(seed)
    with open(path, "w") as f:
        for i in range(n):
            v = rng.randint(-99999999, 99999999)
            f.write("%9d\t%s\t%12d.%02d\t\n" % (i, "".join(rng.choice(LETTERS) for _ in range(8)),
                                               v // 100 if v >= 0 else -((-v) // 100), abs(v) % 100))
