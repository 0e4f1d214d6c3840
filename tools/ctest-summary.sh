#!/usr/bin/env bash
# Prints "P passed, F failed, S skipped" for a log of ctest's output. ctest's
# closing line counts skipped tests among the passed; they are taken out here
# from its "The following tests did not run:" list, where disabled tests
# (outside ctest's total) are listed too and count as skipped.
#   tools/ctest-summary.sh LOG
set -euo pipefail
awk '
  /tests passed, [0-9]+ tests failed out of [0-9]+/ { failed = $4; total = $NF; closing = 1 }
  /^The following tests did not run:/ { listing = 1; next }
  listing && /^[ \t]+[0-9]+ - .* \(Skipped\)$/ { skipped++; next }
  listing && /^[ \t]+[0-9]+ - .* \(Disabled\)$/ { disabled++; next }
  listing { listing = 0 }
  END {
    if (!closing) { print "ctest-summary: no closing line in " FILENAME > "/dev/stderr"; exit 1 }
    printf "%d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped + disabled
  }' "$1"
