#include "dashboard/database_records.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "station/records_file.h"

namespace fwu::dashboard {

namespace {

namespace store = fwu::record_store;

// Records read from the database before they are formatted: a few at a time, so that memory stays small however
// many match.
constexpr std::size_t kFormatBatch = 1000;

// The records, in batches, through the same formatting as a records file's.
class RecordsOutput {
 public:
  RecordsOutput(station::RecordsFormat format, const std::function<void(std::string_view)>& write)
      : format_(format), write_(write) {}

  void Add(const std::string& text) {
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(text, nullptr, false);
    if (record.is_discarded()) {
      return;
    }
    // The database gives a record's fields back in an order of its own; JSON shows them in the file's (the table
    // and CSV pick their columns by name).
    batch_.push_back(format_ == station::RecordsFormat::Json ? station::InWrittenOrder(record) : record);
    if (format_ != station::RecordsFormat::Table && batch_.size() >= kFormatBatch) {
      Flush();
    }
  }

  void Finish() {
    if (format_ == station::RecordsFormat::Table) {
      write_(station::RecordsTable(batch_));
      batch_.clear();
      return;
    }
    Flush();
    if (format_ == station::RecordsFormat::Json) {
      write_(any_ ? "\n]\n" : "[]\n");
    }
  }

 private:
  void Flush() {
    if (batch_.empty()) {
      return;
    }
    if (format_ == station::RecordsFormat::Csv) {
      std::string csv = station::RecordsCsv(batch_);
      if (any_) {
        csv.erase(0, csv.find('\n') + 1);  // the header once
      }
      write_(csv);
    } else {
      // "[\n  {...},\n  {...}\n]\n": the items, joined to those before.
      std::string json = station::RecordsJson(batch_);
      json = json.substr(2, json.size() - 5);
      write_((any_ ? ",\n" : "[\n") + json);
    }
    any_ = true;
    batch_.clear();
  }

  station::RecordsFormat format_;
  const std::function<void(std::string_view)>& write_;
  std::vector<nlohmann::ordered_json> batch_;
  bool any_ = false;
};

}  // namespace

store::RecordQuery QueryOf(const station::RecordFilter& filter, const std::string& station) {
  return {filter.since, filter.until, filter.outcome, filter.slot, filter.lot, station};
}

station::RecordsTally TallyOf(const store::RecordCounts& counts) {
  station::RecordsTally tally{counts.units, counts.finished, {}, counts.first, counts.last};
  for (const auto& [message, count] : counts.failures) {
    tally.failures[message] += count;
  }
  return tally;
}

bool WriteRecords(store::Connection& connection, const store::RecordQuery& query, station::RecordsFormat format,
                  const std::function<void(std::string_view)>& write, station::RecordsTally& tally,
                  store::QueryFailure& failure) {
  store::RecordCounts counts;
  RecordsOutput output(format, write);
  const bool summaryOnly = format == station::RecordsFormat::Summary;
  if (!store::CountRecords(connection, query, counts, failure) ||
      (!summaryOnly && !store::StreamRecords(
                           connection, query, [&](const std::string& record) { output.Add(record); }, failure))) {
    return false;
  }
  if (!summaryOnly) {
    output.Finish();
  }
  tally = TallyOf(counts);
  return true;
}

}  // namespace fwu::dashboard
