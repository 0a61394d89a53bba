#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "record_store/connection.h"
#include "record_store/query.h"
#include "station/records_query.h"

namespace fwu::dashboard {

// The database's query for a filter of `records` (and a station).
record_store::RecordQuery QueryOf(const station::RecordFilter& filter, const std::string& station);

// What the summary says, from the database's counts: the same as counted from a records file.
station::RecordsTally TallyOf(const record_store::RecordCounts& counts);

// The matching records as `records --db` prints them, in the same bytes whatever reads them (the command's
// standard output, the page's CSV download): counted first, then handed to write a batch at a time, so that
// memory stays small however many match. The tally is what the summary says of them.
bool WriteRecords(record_store::Connection& connection, const record_store::RecordQuery& query,
                  station::RecordsFormat format, const std::function<void(std::string_view)>& write,
                  station::RecordsTally& tally, record_store::QueryFailure& failure);

}  // namespace fwu::dashboard
