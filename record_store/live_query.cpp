/*
 * Reads every station's live state in one statement that the server turns into a single JSON text:
 * the outer json_agg gathers one object per station, sorted by station, and the correlated inner
 * one nests that station's slots sorted by position, then slot.
 */
#include "record_store/live_query.h"

namespace fwu::record_store {

namespace {

// The row aliases differ from every column's name: a name that is both is taken as the column.
constexpr char kLiveSql[] = R"sql(
SELECT coalesce(json_agg(live_station ORDER BY live_station.station), '[]')::text FROM (
  SELECT s.station, s.host, s.program_version, s.carried_version, s.main_sha256, s.second_sha256,
         to_char(s.started AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') AS started,
         to_char(s.last_heard AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') AS last_heard,
         to_char(s.stopped AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') AS stopped,
         floor(extract(epoch FROM now() - s.last_heard))::bigint AS heard_seconds_ago,
         (s.stopped IS NULL AND now() - s.last_heard > make_interval(secs => $1::integer)) AS not_heard,
         (SELECT coalesce(json_agg(live_slot ORDER BY live_slot.position, live_slot.slot), '[]') FROM (
            SELECT t.slot, t.position, t.state, t.text, t.percent, t.seconds_left, t.problem, t.last_outcome,
                   t.last_message, t.finished, t.failed,
                   to_char(t.changed AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"') AS changed
            FROM station_slots t WHERE t.station = s.station) AS live_slot) AS slots
  FROM stations s) AS live_station
)sql";

}  // namespace

bool LiveStations(Connection& connection, int notHeardSeconds, std::string& json, std::string& reason) {
  // notHeardSeconds goes as a text parameter that the statement casts to integer for
  // make_interval; a failed statement leaves json as it was.
  const Result result = connection.Run(kLiveSql, {std::to_string(notHeardSeconds)}, reason);
  if (!result) {
    return false;
  }
  // The aggregate with coalesce always yields exactly one row, '[]' when there are no stations, so
  // row 0 is there; its length comes from PQgetlength.
  json.assign(PQgetvalue(result.get(), 0, 0), static_cast<std::size_t>(PQgetlength(result.get(), 0, 0)));
  return true;
}

}  // namespace fwu::record_store
