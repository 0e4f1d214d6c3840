#!/usr/bin/env bash
# tools/ctest-summary.sh on ctest's own output: skipped tests are not passed.
#   ctest_summary_test.sh tools/ctest-summary.sh
set -uo pipefail
summary="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The tail of a ctest run with 6 tests: 1 passed, 2 failed (one not run),
# 2 skipped, 1 disabled (which ctest leaves out of "out of 5").
cat >"$work/mixed.log" <<'EOF_LOG'
6/6 Test #4: skip2 ............................***Skipped   0.00 sec

60% tests passed, 2 tests failed out of 5

Total Test time (real) =   0.01 sec

The following tests did not run:
	  3 - skip (Skipped)
	  4 - skip2 (Skipped)
	  5 - dis (Disabled)

The following tests FAILED:
	  2 - bad (Failed)
	  6 - missing (Not Run)
Errors while running CTest
EOF_LOG
out="$(bash "$summary" "$work/mixed.log")" || fail "exit $? on a complete log"
[ "$out" = "1 passed, 2 failed, 3 skipped" ] || fail "mixed run gives: $out"

printf '100%% tests passed, 0 tests failed out of 412\n\nTotal Test time (real) = 9.5 sec\n' >"$work/clean.log"
out="$(bash "$summary" "$work/clean.log")"
[ "$out" = "412 passed, 0 failed, 0 skipped" ] || fail "clean run gives: $out"

printf 'Errors while running CTest\n' >"$work/cut.log"
bash "$summary" "$work/cut.log" >/dev/null 2>&1 && fail "a log without the closing line is accepted"
echo "ctest-summary: ok"
