#!/usr/bin/env bash
# The record store's row: a PostgreSQL 15 of its own (tests/support/pg-cluster.sh); one station's sender, then 50
# senders at once, 1,000 records each (records per second, the slowest record's delay from its append to the
# commit); then `records --db` over 1,000,000 rows as CSV: --since one day, --lot X, --outcome device_error, the
# summary of every row (counted by the server), and every row, each with its time and peak memory.
#
#   bench/record-store-row.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/row-database.sh
. "$root/bench/row-database.sh" record-store

senders() {
  local n=$1 out
  mkdir -p "$work/s$n"
  out=$("$build/bench/fwu_record_store_bench" "$db" "$work/s$n" "$n" 1000)
  read -r rows rate slowest <<<"$out"
  printf '%-44s %9s rows  %7s records/s  slowest %7s ms\n' "senders: $n x 1,000 records" "$rows" "$rate" "$slowest"
}
senders 1
"$cluster" sql "$work/pg" "TRUNCATE records" >/dev/null
senders 50

# 1,000,000 rows over a year from 2025-01-01.
"$cluster" sql-file "$work/pg" "$root/bench/million-records.sql" first='2025-01-01 00:00:00+00' >/dev/null

query() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$build/cli/fwupdate-cli" records --db "$db" "$@" >"$work/out" 2>"$work/err"
  read -r seconds kb <"$work/time"
  local rows=$(($(wc -l <"$work/out") - 1))
  [ "${*: -1}" != summary ] || rows=-  # the summary prints no rows
  printf '%-62s %9s rows  %7s s       peak %5s MB\n' "records --db, 1,000,000 rows: $name" "$rows" "$seconds" \
    "$((kb / 1024))"
}
query "--since one day" --since 2025-06-01 --until 2025-06-01 --format csv
query "--lot L7 (50,000)" --lot L7 --format csv
query "--outcome device_error (20,000)" --outcome device_error --format csv
query "the summary of every row" --format summary
query "every row as CSV (1,000,000 lines out)" --format csv
