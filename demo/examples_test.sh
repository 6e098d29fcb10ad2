#!/usr/bin/env bash
# examples_test.sh examples: runs every example of the help texts (hdoc/)
# on a fresh copy of the demo database and compares what SQL prints with
# the text.  examples_test.sh topics: checks that a help topic cannot name
# a file outside the help directory.
#
# An example is a block of lines indented by at least four blanks whose
# first line begins with "sql> ": the lines with "sql> " are typed, the
# other lines of the block are what SQL prints (standard output and error
# together).  The examples of one topic run in order, as one script, on
# their own copy of the database.
set -u
mode=${1:?usage: examples_test.sh examples|topics}
bin=$(cd "${KALDO_BIN:?KALDO_BIN names the directory of the built programs}" && pwd)
src=$(cd "${KALDO_SRC:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d /tmp/kXXXXXX)   # short: KALDOTMP takes at most 17 characters
trap 'rm -rf "$work"' EXIT
fail=0

base=(PATH="$bin:/usr/bin:/bin" HOME="$work" LANG=C LC_ALL=C SHELL=/bin/sh TERM=dumb
      KALDO="$src")
[ -n "${ASAN_OPTIONS:-}" ] && base+=(ASAN_OPTIONS="$ASAN_OPTIONS")
[ -n "${UBSAN_OPTIONS:-}" ] && base+=(UBSAN_OPTIONS="$UBSAN_OPTIONS")
# dir command...: runs in dir, with the database found there.
run() { local d=$1; shift; (cd "$d" && env -i "${base[@]}" DBPATH="$d" KALDOTMP="$work/t" "$@"); }
mkdir "$work/t"

# The demo database, made once as scripts/run makes it.
demo=$work/demo
mkdir "$demo"
if ! (
  run "$demo" "$bin/kaldo" create "$src/demo/schema" || exit 1
  for rt in customer product orders item; do
    run "$demo" "$bin/TBLOAD" -n file.db "$rt" "$src/demo/$rt.dat" "$src/demo/$rt.fields" "demo load" || exit 1
  done
) >"$work/make.log" 2>&1 </dev/null; then
  echo "the demo database could not be made:"; cat "$work/make.log"; exit 1
fi
haspasswd=0
if [[ $(run "$demo" "$bin/kaldo" 2>&1 </dev/null) == *passwd* ]]; then
  if ! echo ledger | run "$demo" "$bin/kaldo" passwd customer.credit --read >"$work/make.log" 2>&1; then
    echo "kaldo passwd failed:"; cat "$work/make.log"; exit 1
  fi
  haspasswd=1
fi

# topic-file script-out expected-out: splits a help text into the
# statements typed and the output expected.
split() {
  awk -v in_="$2" -v out="$3" '
    function flushblanks() { for (; blanks > 0; blanks--) print "" > out }
    {
      if (!inblock) {
        if (match($0, /^    +sql> /) == 0) next
        inblock = 1; ind = RLENGTH - 5; blanks = 0
      }
      if ($0 == "") { blanks++; next }
      if (substr($0, 1, ind) != sprintf("%" ind "s", "")) { inblock = 0; blanks = 0; next }
      rest = substr($0, ind + 1)
      if (substr(rest, 1, 5) == "sql> ") { blanks = 0; print substr(rest, 6) > in_ }
      else { flushblanks(); print rest > out }
    }' "$1"
  touch "$2" "$3"
}

checked=0
[ "$mode" = examples ] && for topic in "$src"/hdoc/*; do
  name=$(basename "$topic")
  t=$work/ex.$name
  mkdir "$t"
  split "$topic" "$t/in" "$t/want"
  if [ ! -s "$t/in" ]; then rm -rf "$t"; continue; fi
  if [ "$name" = unlock ] && [ $haspasswd = 0 ]; then
    echo "skipped: $name (kaldo passwd is not built)"; rm -rf "$t"; continue
  fi
  db=$t/db
  cp -R "$demo" "$db"
  cp "$t/in" "$db/examples.sql"
  run "$db" "$bin/SQL" examples.sql </dev/null >"$t/got" 2>&1
  if ! cmp -s "$t/want" "$t/got"; then
    echo "--- help $name: the examples print otherwise:"
    diff -u --label "hdoc/$name" --label "SQL" "$t/want" "$t/got" | head -80
    fail=1
  fi
  checked=$((checked + 1))
  rm -rf "$t"
  if [ -n "$(ls -A "$work/t")" ]; then
    echo "--- help $name: work files left behind:"; ls -la "$work/t"; fail=1
    rm -rf "$work/t"/*
  fi
done
[ "$mode" = examples ] && echo "examples of $checked help topics checked"
[ "$mode" = topics ] || exit $fail

# Help topics that would leave the help directory are answered as missing
# ones; a plain topic is shown.
k=$work/k
mkdir -p "$k/hdoc/sub" "$k/db"
echo "help text" >"$k/hdoc/help"
echo "hidden" >"$k/hdoc/.hidden"
echo "below" >"$k/hdoc/sub/inner"
echo "secret" >"$k/secret"
cp -R "$demo/." "$k/db/"
missing="No help is available on this subject."
while IFS='|' read -r subject want; do
  printf 'help%s\n' "$subject" >"$k/db/h.sql"
  got=$(cd "$k/db" && env -i "${base[@]}" KALDO="$k" DBPATH="$k/db" KALDOTMP="$work/t" \
        "$bin/SQL" h.sql </dev/null 2>&1)
  if [ "$got" != "$want" ]; then
    echo "--- help$subject: expected \"$want\", got:"; echo "$got"; fail=1
  fi
done <<EOF
|help text
 help|help text
 ../secret|$missing
 ../../../$(basename "$work")/k/secret|$missing
 $k/secret|$missing
 .hidden|$missing
 ..|$missing
 .|$missing
 sub/inner|$missing
 nosuchtopic|$missing
EOF
exit $fail
