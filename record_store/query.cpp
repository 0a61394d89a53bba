#include "record_store/query.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace fwu::record_store {

namespace {

struct Where {
  std::string sql;
  std::vector<std::string> parameters;

  // Adds a condition; each "?" in it is the next parameter, in turn.
  void Add(std::string condition, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
      parameters.push_back(value);
      // Built in two steps: GCC 12 at -O3 takes a literal added to a temporary string for an overlapping copy.
      std::string placeholder = std::to_string(parameters.size());
      placeholder.insert(placeholder.begin(), '$');
      condition.replace(condition.find('?'), 1, placeholder);
    }
    sql += (sql.empty() ? " WHERE " : " AND ") + condition;
  }
};

// A filter's time, as far as it was written, made whole ("2025-03-04T13" → "2025-03-04T13:00:00"), and the step
// to the next such time: until takes in the whole hour it names.
std::pair<std::string, std::string> WholeTime(std::string time) {
  if (time.ends_with('Z') || time.ends_with('z')) {
    time.pop_back();
  }
  constexpr std::array<std::pair<std::size_t, std::string_view>, 4> kSteps{
      {{10, "1 day"}, {13, "1 hour"}, {16, "1 minute"}, {19, "1 second"}}};
  constexpr std::string_view kMidnight = "T00:00:00";
  std::string_view step = "1 second";
  for (const auto& [length, next] : kSteps) {
    if (time.size() == length) {
      step = next;
    }
  }
  if (time.size() < kSteps.back().first && time.size() >= kSteps.front().first) {
    time += kMidnight.substr(time.size() - kSteps.front().first);
  }
  return {time, std::string(step)};
}

Where WhereOf(const RecordQuery& query) {
  Where where;
  if (!query.since.empty()) {
    where.Add("started >= ?::timestamp AT TIME ZONE 'UTC'", {WholeTime(query.since).first});
  }
  if (!query.until.empty()) {
    const auto [time, step] = WholeTime(query.until);
    where.Add("started < (?::timestamp + ?::interval) AT TIME ZONE 'UTC'", {time, step});
  }
  for (const auto& [column, value] : {std::pair{"outcome", &query.outcome}, std::pair{"slot", &query.slot},
                                      std::pair{"lot", &query.lot}, std::pair{"station", &query.station}}) {
    if (!value->empty()) {
      where.Add(std::string(column) + " = ?", {*value});
    }
  }
  return where;
}

void Fail(Connection& connection, const std::string& reason, QueryFailure& failure) {
  failure.reason = reason;
  // Class 22, data exception: a filter's value the server could not read.
  failure.refused = connection.LastState().starts_with("22");
}

// A time as the records write it, in UTC.
constexpr char kUtc[] = "YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"";

}  // namespace

bool StreamRecords(Connection& connection, const RecordQuery& query,
                   const std::function<void(const std::string& record)>& each, QueryFailure& failure) {
  const Where where = WhereOf(query);
  std::string sql = "SELECT record::text FROM records" + where.sql +
                    (query.newestFirst ? " ORDER BY started DESC NULLS LAST, arrival DESC"
                                       : " ORDER BY started NULLS FIRST, arrival");
  if (query.limit != 0) {
    sql += " LIMIT " + std::to_string(query.limit) + " OFFSET " + std::to_string(query.offset);
  }
  std::vector<const char*> values;
  for (const std::string& parameter : where.parameters) {
    values.push_back(parameter.c_str());
  }
  PGconn* raw = connection.Raw();
  if (PQsendQueryParams(raw, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        0) == 0 ||
      PQsetSingleRowMode(raw) == 0) {
    Fail(connection, ShortReason(PQerrorMessage(raw)), failure);
    return false;
  }
  bool good = true;
  // Every result is taken, the failed one too, so that the connection is ready for the next statement.
  while (Result row{PQgetResult(raw)}) {
    const ExecStatusType status = PQresultStatus(row.get());
    if (status == PGRES_SINGLE_TUPLE) {
      each(std::string(PQgetvalue(row.get(), 0, 0), static_cast<std::size_t>(PQgetlength(row.get(), 0, 0))));
    } else if (status != PGRES_TUPLES_OK && good) {
      good = false;
      Fail(connection, connection.Failure(row.get()), failure);
    }
  }
  return good;
}

namespace {

// The matching rows in groups by key (an SQL expression), in one pass: each group's key (NULL for none), units,
// finished, first start and last end. The groups' sums are the totals, and their extremes the first start and the
// last end (UTC texts of one width compare as the times do), which TotalsOf gathers.
Result GroupedTotals(Connection& connection, const Where& where, const std::string& key, std::string& reason) {
  return connection.Run("SELECT " + key +
                            ", count(*), count(*) FILTER (WHERE outcome = 'finished'), coalesce(to_char(min(started) "
                            "AT TIME ZONE 'UTC', '" +
                            kUtc + "'), ''), coalesce(to_char(max(coalesce(ended, started)) AT TIME ZONE 'UTC', '" +
                            kUtc + "'), '') FROM records" + where.sql + " GROUP BY 1 ORDER BY 1 NULLS FIRST",
                        where.parameters, reason);
}

// Adds a group of GroupedTotals to the totals; the group as counted.
GroupCount TotalsOf(const PGresult* groups, int row, RecordCounts& counts) {
  GroupCount group{PQgetvalue(groups, row, 0), std::stoull(PQgetvalue(groups, row, 1)),
                   std::stoull(PQgetvalue(groups, row, 2))};
  counts.units += group.units;
  counts.finished += group.finished;
  const std::string first = PQgetvalue(groups, row, 3);
  counts.first = counts.first.empty() || (!first.empty() && first < counts.first) ? first : counts.first;
  counts.last = std::max(counts.last, std::string(PQgetvalue(groups, row, 4)));
  return group;
}

}  // namespace

bool CountRecords(Connection& connection, const RecordQuery& query, RecordCounts& counts, QueryFailure& failure) {
  const Where where = WhereOf(query);
  std::string reason;
  // The finished ones in one group, each failure message in its own.
  const Result groups = GroupedTotals(
      connection, where, "CASE WHEN outcome IS DISTINCT FROM 'finished' THEN coalesce(message, '') END", reason);
  if (!groups) {
    Fail(connection, reason, failure);
    return false;
  }
  for (int row = 0; row < PQntuples(groups.get()); ++row) {
    const GroupCount group = TotalsOf(groups.get(), row, counts);
    if (PQgetisnull(groups.get(), row, 0) == 0) {
      counts.failures.emplace_back(group.key, group.units);
    }
  }
  return true;
}

bool CountSummary(Connection& connection, const RecordQuery& query, RecordCounts& counts,
                  std::vector<GroupCount>& hours, std::vector<GroupCount>& phases, QueryFailure& failure) {
  const Where where = WhereOf(query);
  std::string reason;
  // By the hour they started in; records without a start count in no hour.
  const Result byHour =
      GroupedTotals(connection, where,
                    "to_char(date_trunc('hour', started AT TIME ZONE 'UTC'), 'YYYY-MM-DD\"T\"HH24\":00Z\"')", reason);
  if (!byHour) {
    Fail(connection, reason, failure);
    return false;
  }
  for (int row = 0; row < PQntuples(byHour.get()); ++row) {
    const GroupCount hour = TotalsOf(byHour.get(), row, counts);
    if (PQgetisnull(byHour.get(), row, 0) == 0) {
      hours.push_back(hour);
    }
  }
  // The failed ones by message and phase at once: their sums are each list. The phase without the block's
  // address ("block write, main image, address 0x30500"), so that the failures of one phase count together.
  const std::string failed = where.sql.empty() ? " WHERE" : where.sql + " AND";
  const Result byFailure = connection.Run(
      "SELECT coalesce(message, ''), regexp_replace(coalesce(record->>'phase', ''), ', address 0x[0-9A-Fa-f]+.*$', "
      "''), count(*) FROM records" +
          failed + " outcome IS DISTINCT FROM 'finished' GROUP BY 1, 2 ORDER BY 1, 2",
      where.parameters, reason);
  if (!byFailure) {
    Fail(connection, reason, failure);
    return false;
  }
  std::map<std::string, std::uint64_t> byMessage;
  std::map<std::string, std::uint64_t> byPhase;
  for (int row = 0; row < PQntuples(byFailure.get()); ++row) {
    const std::uint64_t count = std::stoull(PQgetvalue(byFailure.get(), row, 2));
    byMessage[PQgetvalue(byFailure.get(), row, 0)] += count;
    byPhase[PQgetvalue(byFailure.get(), row, 1)] += count;
  }
  counts.failures.assign(byMessage.begin(), byMessage.end());
  for (const auto& [phase, count] : byPhase) {
    phases.push_back({phase, count, 0});
  }
  return true;
}

}  // namespace fwu::record_store
