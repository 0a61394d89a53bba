# shellcheck shell=bash
# A benchmark row's own PostgreSQL 15 (tests/support/pg-cluster.sh) with the records schema, removed when the row
# ends. Sourced by a row after it has set $build and $root, with the row's name; sets $cluster, $work and $db.
: "${root:?the repository}" "${build:?the build folder}"
cluster="$root/tests/support/pg-cluster.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/fwu-$1-bench.XXXXXX")
trap '"$cluster" remove "$work/pg" >/dev/null 2>&1; rm -rf "$work"' EXIT

port=$("$cluster" start "$work/pg")
db="host=$work/pg/socket port=$port dbname=records user=postgres"
"$build/cli/fwupdate-cli" db migrate --db "$db" >/dev/null
