#!/usr/bin/env bash
# Runs one transcript case (a directory, see README.md): a fresh database
# made by `kaldo create`, optional data loaded with TBLOAD, then SQL with
# the case's arguments and standard input; standard output, standard error
# and the exit status must match the case byte for byte, and the temporary
# directory must be empty afterwards.  Each line of `args` is one run.
set -u
case=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${KALDO_BIN:?KALDO_BIN names the directory of the built programs}" && pwd)
fail=0

# expected-name actual-file [default]: byte for byte; a missing
# expectation is the default (empty).
check() {
  local want=$case/$1 got=$2
  if [ ! -f "$want" ]; then want=$work/want.$1; printf '%s' "${3:-}" >"$want"; fi
  if ! cmp -s "$want" "$got"; then
    echo "--- $1 differs${argline:+ (args: $argline)}:"
    diff -u --label expected --label actual "$want" "$got" | cat -A | head -60
    fail=1
  fi
}

onerun() {
  argline=$1
  work=$(mktemp -d /tmp/kXXXXXX)   # short: KALDOTMP takes at most 17 characters
  local db=$work/db tmp=$work/t
  mkdir "$db" "$tmp"

  # A clean environment: only what the case sets reaches the programs.
  local base=(PATH="$bin:/usr/bin:/bin" HOME="$work" LANG=C LC_ALL=C
              DBPATH="$db" KALDOTMP="$tmp" SHELL=/bin/sh TERM=dumb)
  [ -n "${ASAN_OPTIONS:-}" ] && base+=(ASAN_OPTIONS="$ASAN_OPTIONS")
  [ -n "${UBSAN_OPTIONS:-}" ] && base+=(UBSAN_OPTIONS="$UBSAN_OPTIONS")
  local caseenv=() line
  if [ -f "$case/env" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      [ -n "$line" ] && caseenv+=("$line")
    done <"$case/env"
  fi
  run() { (cd "$db" && env -i "${base[@]}" "${caseenv[@]}" "$@"); }

  local schema=$case/schema
  [ -f "$schema" ] || schema=$here/schema
  if ! run "$bin/kaldo" create "$schema" </dev/null >"$work/create.log" 2>&1; then
    echo "kaldo create failed:"; cat "$work/create.log"; fail=1; rm -rf "$work"; return
  fi
  if [ -d "$case/data" ]; then
    local dat rt
    for dat in "$case"/data/*.dat; do
      rt=$(basename "$dat" .dat)
      if ! run "$bin/TBLOAD" -n file.db "$rt" "$dat" "${dat%.dat}.fields" "test load" </dev/null >"$work/load.log" 2>&1; then
        echo "TBLOAD of $rt failed:"; cat "$work/load.log"; fail=1; rm -rf "$work"; return
      fi
    done
  fi
  [ -d "$case/files" ] && cp -R "$case/files/." "$db/"
  if [ -f "$case/pre" ] && ! run bash "$case/pre" </dev/null >"$work/pre.log" 2>&1; then
    echo "pre failed:"; cat "$work/pre.log"; fail=1; rm -rf "$work"; return
  fi

  local args=()
  eval "args=($argline)"
  local input=$case/input
  [ -f "$input" ] || input=/dev/null
  run "$bin/SQL" "${args[@]}" <"$input" >"$work/stdout" 2>"$work/stderr"
  echo $? >"$work/status"

  check stdout "$work/stdout"
  check stderr "$work/stderr"
  check status "$work/status" $'0\n'
  if [ -f "$case/post" ]; then
    run bash "$case/post" </dev/null >"$work/post.out" 2>&1
    check post.out "$work/post.out"
  fi
  if [ ! -f "$case/keeps-tmp" ] && [ -n "$(ls -A "$tmp")" ]; then
    echo "--- files left in the temporary directory${argline:+ (args: $argline)}:"
    ls -la "$tmp"; fail=1
  fi
  rm -rf "$work"
}

if [ -f "$case/args" ]; then
  while IFS= read -r a || [ -n "$a" ]; do onerun "$a"; done <"$case/args"
else
  onerun ""
fi
exit $fail
