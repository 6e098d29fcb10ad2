#!/bin/sh
# kaldo export to a real PostgreSQL server and back: a database made by
# kaldo create and loaded by TBLOAD (every type, nulls, a combined key,
# links with a self-link, indexes asc/desc/unique, a protected field) is
# exported with --format postgres, loaded with psql into a throwaway
# cluster (a temporary directory, a Unix socket there, no TCP port, run as
# an unprivileged user), and its rows and schema compared.  Prints why and
# exits 77 (skipped) when the machine cannot run a server.
#   usage: pg_roundtrip.sh BINDIR
set -u
BIN=${1:-${KALDO_BIN:-}}
skip() { echo "SKIPPED: $*"; exit 77; }
[ -x "$BIN/kaldo" ] && [ -x "$BIN/TBLOAD" ] || { echo "no kaldo/TBLOAD in '$BIN'"; exit 1; }
BIN=$(cd "$BIN" && pwd)

pgbin() {
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && { echo "$d"; return 0; }
  done
  d=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/x)")
  [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && { echo "$d"; return 0; }
  return 1
}
PGBIN=$(pgbin)
if [ -z "$PGBIN" ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing postgresql (Debian's package)"
  DEBIAN_FRONTEND=noninteractive timeout 300 apt-get install -y -q postgresql >/dev/null 2>&1 || true
  PGBIN=$(pgbin)
fi
[ -n "$PGBIN" ] || skip "no PostgreSQL server (initdb, pg_ctl) and it cannot be installed here"
PSQL="$PGBIN/psql"; [ -x "$PSQL" ] || PSQL=$(command -v psql) || skip "no psql"

# The server refuses to run as root: run it (and psql) as nobody then.
AS=""
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null 2>&1; then
    AS="setpriv --reuid=nobody --regid=nogroup --clear-groups"
  elif command -v runuser >/dev/null 2>&1; then
    AS="runuser -u nobody --"
  else
    skip "running as root without setpriv or runuser to drop to an unprivileged user"
  fi
fi

W=$(mktemp -d /tmp/kaldo-pg-XXXXXX) || exit 1
cleanup() {
  [ -f "$W/pg/postmaster.pid" ] && $AS "$PGBIN/pg_ctl" -D "$W/pg" -m immediate stop >/dev/null 2>&1
  rm -rf "$W"
}
trap cleanup EXIT INT TERM
fail() { echo "FAILED: $*"; exit 1; }

# The database to export.
cd "$W" || exit 1
export DBPATH="$W"
unset DBNAME DATETP
cat > s.sch <<'SCH'
record dept 10
    dno INTEGER key
    dname STRING 12
    opened DATE
record emp 40
    eno LONG key
    ename STRING 10
    dno INTEGER link dept
    boss LONG link emp
    pay AMOUNT
    bonus DAMOUNT
    begins TIME
    rate FLOAT
    hired DATE
    salary LONG
record task 20
    tproj STRING 4
    tnum INTEGER
    combined tkey tproj tnum key
    eno LONG link emp
    note STRING 8
record step 10
    sproj STRING 4
    snum INTEGER
    combined sref sproj snum link task
    what STRING 6
index emp ename
index emp dno, pay desc
index task note desc, tnum unique
SCH
"$BIN/kaldo" create s.sch >/dev/null || fail "kaldo create"
load() {  # record fields rows
  printf '%s|\n' "$2" > f.lst
  printf "$3" > rows.dat
  "$BIN/TBLOAD" -n file.db "$1" rows.dat f.lst SQL: test >tb.log 2>&1 || { cat tb.log; fail "TBLOAD $1"; }
}
load dept 'dno|dname|opened' '10|Sales|01/02/95\n20|Lab\351 \204|\n30|Ops\tx\\\\y|12/31/77\n'
load emp 'eno|ename|dno|boss|pay|bonus|begins|rate|hired|salary' \
  '1|ann|10|1|1234.56|12.5|08:30|1.5|03/04/90|9\n2|bob|10|1|-0.05|-1e10|24:60|-2.25e-300||7\n3|c,"y|0|0|0|0|00:00|0||0\n'
load task 'tproj|tnum|eno|note' 'ab|1|1|x\nab|2|2|y\ncd|1|0|\n'
load step 'sproj|snum|what' 'cd|1|a\n||b\nab|2|c\n'
# emp.salary gets a read password: it stays out of the export.
printf '%5d%-13s %-8s %-13s %-8s\n' 13 'q7Kx!dM2pZ#vL' '' '' '' > upasswd
"$BIN/kaldo" export --format postgres --out export.sql || fail "kaldo export"
grep -q salary export.sql && fail "the protected field was exported"

# The throwaway cluster.
mkdir pg sock && chmod 755 "$W" && chmod 644 export.sql
[ -n "$AS" ] && chown nobody pg sock
$AS "$PGBIN/initdb" -D "$W/pg" -A trust -U kaldo --no-sync >init.log 2>&1 || { cat init.log; skip "initdb cannot run here"; }
$AS "$PGBIN/pg_ctl" -D "$W/pg" -l "$W/sock/log" -w -t 60 \
  -o "-c listen_addresses='' -k $W/sock -c fsync=off" start >/dev/null 2>&1 || { cat sock/log; skip "the server cannot start here"; }
q() { $AS "$PSQL" -X -q -h "$W/sock" -U kaldo -d postgres -v ON_ERROR_STOP=1 "$@"; }
q -f "$W/export.sql" >load.log 2>&1 || { cat load.log; fail "psql could not load the export"; }

got=$(q -At -F'|' -c "select * from dept order by dno" \
          -c "select * from emp order by eno" \
          -c "select * from task order by tproj, tnum" \
          -c "select * from step order by what" 2>&1)
want=$(printf '%s\n' \
  '10|Sales|1995-01-02' \
  '20|LabΘ ä|' \
  '30|Ops	x\\y|1977-12-31' \
  '1|ann|10|1|1234.56|12.50|08:30|1.5|1990-03-04' \
  '2|bob|10|1|-0.05|-10000000000.00|24:60|-2.25e-300|' \
  '3|c,"y|||0.00|0.00|00:00|0|' \
  'ab|1|1|x' 'ab|2|2|y' 'cd|1||' \
  'cd|1|a' '||b' 'ab|2|c')
[ "$got" = "$want" ] || { printf 'rows differ\n--- got\n%s\n--- want\n%s\n' "$got" "$want"; exit 1; }

schema=$(q -At -c "select conrelid::regclass || ' ' || pg_get_constraintdef(oid) from pg_constraint
                     where connamespace = 'public'::regnamespace order by 1" \
              -c "select indexdef from pg_indexes where schemaname = 'public' and indexname like 'bt%' order by 1")
wants=$(printf '%s\n' \
  'dept PRIMARY KEY (dno)' \
  'emp FOREIGN KEY (boss) REFERENCES emp(eno)' \
  'emp FOREIGN KEY (dno) REFERENCES dept(dno)' \
  'emp PRIMARY KEY (eno)' \
  'step FOREIGN KEY (sproj, snum) REFERENCES task(tproj, tnum)' \
  'task FOREIGN KEY (eno) REFERENCES emp(eno)' \
  'task PRIMARY KEY (tproj, tnum)' \
  'CREATE INDEX bt001_emp ON public.emp USING btree (ename)' \
  'CREATE INDEX bt002_emp ON public.emp USING btree (dno, pay DESC)' \
  'CREATE UNIQUE INDEX bt003_task ON public.task USING btree (note DESC, tnum)')
[ "$schema" = "$wants" ] || { printf 'schema differs\n--- got\n%s\n--- want\n%s\n' "$schema" "$wants"; exit 1; }
echo "PASSED: PostgreSQL round trip ($("$PSQL" --version))"
