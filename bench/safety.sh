#!/usr/bin/env bash
# Safety's cost: deleting each file relative to its open folder, never through a link, against
# a plain delete by full path, on identical trees; rounds alternate the two. Goal: ratio <= 1.2.
#
#   bash bench/safety.sh [files] [folders] [rounds]     (default 100000 1000 5)
set -euo pipefail
cd "$(dirname "$0")/.."
bash bench/setup.sh
mkdir -p bench/results
build/bench/deletecost "${1:-100000}" "${2:-1000}" "${3:-5}" "${KESTRIN_BENCH_DIR:-/var/tmp}" > bench/results/safety.csv
