#!/usr/bin/env bash
# The dashboard's row: a PostgreSQL 15 of its own (tests/support/pg-cluster.sh) holding 1,000,000 records over the
# year up to now and 50 stations x 8 slots live; then `fwupdate-cli dashboard` over it: each JSON answer the page
# asks for (its time), and with one page open in headless Chromium the dashboard's processor time and the
# database's (bench/dashboard_bench.py).
#
#   bench/dashboard-row.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/row-database.sh
. "$root/bench/row-database.sh" dashboard
# The records one a 31.5 s: a year of them ends about now, so every span the page offers is full.
first=$(date -u -d '31500100 seconds ago' '+%Y-%m-%d %H:%M:%S+00')
"$cluster" sql-file "$work/pg" "$root/bench/million-records.sql" first="$first" >/dev/null
"$cluster" sql "$work/pg" "
INSERT INTO stations
SELECT 'line-' || s, 'bench-' || s, '1.4.0', '0213', NULL, NULL, now() - interval '2 hours', now(), NULL
FROM generate_series(1, 50) AS s;
INSERT INTO station_slots
SELECT 'line-' || s, 'slot' || p, p - 1,
       (ARRAY['idle', 'waiting', 'updating', 'finished', 'failed', 'no port', 'idle', 'updating'])[p], 'as shown',
       CASE WHEN p IN (3, 8) THEN 40 END, CASE WHEN p IN (3, 8) THEN 50 END, NULL, 'finished', 'Finished', 30, 1,
       now()
FROM generate_series(1, 50) AS s, generate_series(1, 8) AS p;
ANALYZE;" >/dev/null
python3 "$root/bench/dashboard_bench.py" "$build/cli/fwupdate-cli" "$db" "$work/pg/data/postmaster.pid" "$work"
