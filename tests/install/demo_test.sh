#!/usr/bin/env bash
# scripts/demo against a build tree (no packages, no build), as the README promises it: it exits
# 0, its statements really ran (the rows the SELECT prints include the ones the parameterised
# INSERT wrote), and it leaves nothing behind: its temporary directory is gone and its server
# stopped.
#
# usage: demo_test.sh DEMO_SCRIPT BUILD_DIR [PRELOAD]
set -euo pipefail
demo=$1 build=$2 preload=${3:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/crvdemotest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
# From another directory than the source tree: the demo must not depend on the caller's cwd.
(cd "$scratch" && TMPDIR=$scratch timeout 100 bash "$demo" --no-install --build-dir "$build" --preload "$preload") \
  >"$scratch/out" 2>&1 || status=$?
out=$(cat "$scratch/out")
rm "$scratch/out"
echo "$out"
((status == 0)) || fail "scripts/demo exited with $status"

grep -q 'Connected!' <<<"$out" || fail "isql did not connect"
# The parameterised INSERT's rows as the SELECT prints them: text with a non-ASCII letter, a
# date and a decimal came back through the server, and a row of NULLs joined its city.
grep -Eq '^\| Oslo +\| NO +\| Bjørn +\| 2026-06-02 *\| 99\.95 ' <<<"$out" || fail "the row inserted for Oslo is not printed"
grep -Eq '^\| Lisbon +\| PT +\| Ana +\| 2026-05-01 *\| 12\.5' <<<"$out" || fail "the row inserted for Lisbon is not printed"
grep -Eq '^\| Porto +\| PT +\| +\| +\| +\|' <<<"$out" || fail "the row of NULLs for Porto is not printed"
grep -q '^3 rows fetched' <<<"$out" || fail "the SELECT did not fetch its 3 rows"
grep -q '^visits to city 3: 1$' <<<"$out" || fail "the parameterised count is wrong"

# Nothing left behind.
leftovers=$(find "$scratch" -mindepth 1 -print)
[[ -z "$leftovers" ]] || fail "the demo left files behind: $leftovers"
pid=$(sed -n 's/^crvtestsrv (pid \([0-9][0-9]*\)) listens.*/\1/p' <<<"$out")
[[ -n "$pid" ]] || fail "the demo did not say which server it started"
if kill -0 "$pid" 2>/dev/null && grep -q crvtestsrv "/proc/$pid/cmdline" 2>/dev/null; then
  fail "the demo's server (pid $pid) still runs"
fi
echo "PASS"
