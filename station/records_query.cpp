/*
 * Checks command-line filter values, tests records against them, and turns chosen records into a
 * table, CSV, a JSON array or a summary. MakeFilter checks the values and fills a RecordFilter,
 * which Matches applies to each record; times are compared as text cut to the filter's length.
 * RecordsReport::Add stores each record as a Row whose text begins with the record's start and
 * goes on with its printed form, and counts it in the tally. Write then stable-sorts the rows by
 * that start prefix and emits only what follows it.
 */
#include "station/records_query.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

namespace fwu::station {

namespace {

struct Column {
  std::string_view header;
  std::string_view pointer;  // JSON pointer into the record
};

// Every field of a record, in its order, for the CSV; the images as the station writes them, main then second.
constexpr std::array<Column, 31> kCsvColumns{{
    {"started", "/started"},
    {"ended", "/ended"},
    {"seconds", "/seconds"},
    {"station", "/station"},
    {"operator", "/operator"},
    {"lot", "/lot"},
    {"slot", "/slot"},
    {"port", "/port"},
    {"usb_id", "/usb_id"},
    {"usb_serial", "/usb_serial"},
    {"usb_location", "/usb_location"},
    {"outcome", "/outcome"},
    {"message", "/message"},
    {"reason", "/reason"},
    {"result_code", "/result_code"},
    {"device_status", "/device_status"},
    {"device_status_text", "/device_status_text"},
    {"phase", "/phase"},
    {"block_address", "/block_address"},
    {"block_address_text", "/block_address_text"},
    {"blocks_written", "/blocks_written"},
    {"blocks_skipped", "/blocks_skipped"},
    {"controller_version", "/controller_version"},
    {"carried_version", "/carried_version"},
    {"program_version", "/program_version"},
    {"program_commit", "/program_commit"},
    {"main_source", "/images/0/source"},
    {"main_sha256", "/images/0/sha256"},
    {"second_source", "/images/1/source"},
    {"second_sha256", "/images/1/sha256"},
    {"trace", "/trace"},
}};

// The few a person reads first, for the table.
constexpr std::array<Column, 7> kTableColumns{{
    {"started", "/started"},
    {"slot", "/slot"},
    {"outcome", "/outcome"},
    {"seconds", "/seconds"},
    {"blocks", "/blocks_written"},
    {"version before", "/controller_version"},
    {"message", "/message"},
}};

// A field as text: a string as it is, a number as JSON writes it, null or missing as nothing.
std::string Field(const nlohmann::ordered_json& record, std::string_view pointer) {
  // at() is reached only after contains() has found the path, so a field the record lacks gives
  // empty text.
  const nlohmann::ordered_json::json_pointer at{std::string(pointer)};
  if (!record.contains(at)) {
    return {};
  }
  const nlohmann::ordered_json& value = record.at(at);
  if (value.is_null()) {
    return {};
  }
  // Any value that is not a string is dumped compactly, e.g. 42 gives "42" and true gives "true";
  // the replace handler turns bytes that are not valid UTF-8 into replacement characters instead
  // of throwing.
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Control bytes (a controller's version text may carry any) shown as "\xNN" in the table.
std::string ForTable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // For example byte 0x1B becomes "\x1B": 0x1B >> 4 is 1 and 0x1B & 0xF is B. NUL is escaped
    // too, so no cell ever holds the NUL that Add puts between table cells.
    if (byte < 0x20 || byte == 0x7F) {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[byte >> 4U];
      shown += kHex[byte & 0xFU];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string CsvField(const std::string& text) {
  // Quoted only when the text holds a comma, a quote, CR or LF; each quote inside is doubled, so
  // a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

// The first length characters of the record's start, without its "Z", to set against a filter's time.
std::string StartedAsLong(const nlohmann::ordered_json& record, std::size_t length) {
  // Cutting the start to the filter's length makes a text comparison work at any precision: with
  // until "2025-03-04", a start of "2025-03-04T23:59:59Z" cuts to "2025-03-04", which is not
  // greater, so the whole day is kept. A record with no start cuts to "", which is below any
  // since.
  std::string started = Field(record, "/started");
  if (started.ends_with('Z')) {
    started.pop_back();
  }
  return started.substr(0, length);
}

// Whether a time of the filter's shape names one that exists: a month of the year, a day of that month (29
// February in leap years only), an hour of the day, a minute and a second.
bool RealTime(const std::string& time) {
  // The digits are not checked here: the caller has already matched the text against the filter's
  // shape.
  const auto number = [&](std::size_t at, std::size_t digits) { return std::stoi(time.substr(at, digits)); };
  const int year = number(0, 4);
  const int month = number(5, 2);
  // Gregorian rule: 2000 is a leap year, 1900 is not, so 1900-02-29 is rejected.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) {
    return false;
  }
  const int days = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  const int day = number(8, 2);
  // Offsets of hour, minute and second with their highest values; a part beyond the text's length
  // is skipped, so "2025-03-04T13" checks only the hour.
  constexpr std::array<std::pair<std::size_t, int>, 3> kClock{{{11, 23}, {14, 59}, {17, 59}}};
  return day >= 1 && day <= days && std::ranges::all_of(kClock, [&](const auto& part) {
           return time.size() <= part.first || number(part.first, 2) <= part.second;
         });
}

}  // namespace

std::optional<std::string> FilterTime(const std::string& text) {
  std::string time = text;
  if (time.ends_with('Z') || time.ends_with('z')) {
    time.pop_back();
  }
  // YYYY-MM-DD, then THH, :MM, :SS, each optional in turn.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  constexpr std::array<std::size_t, 4> kLengths{10, 13, 16, 19};
  // Only a date, or a date with an hour, with minutes, or with seconds has an accepted length: 10,
  // 13, 16 or 19.
  if (std::ranges::find(kLengths, time.size()) == kLengths.end()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < time.size(); ++i) {
    const bool digitWanted = kShape[i] == 'd';
    // The non-digit positions are compared upper-cased, so a lower-case 't' passes; '-' and ':'
    // are unchanged by toupper.
    const bool fits = digitWanted ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                                  : std::toupper(static_cast<unsigned char>(time[i])) == kShape[i];
    if (!fits) {
      return std::nullopt;
    }
  }
  if (time.size() > 10) {
    // Normalized to 'T' so that text comparison against the records' starts, which hold 'T', gives
    // the right order.
    time[10] = 'T';
  }
  if (!RealTime(time)) {
    return std::nullopt;
  }
  return time;
}

const std::vector<std::string_view>& OutcomeNames() {
  static const std::vector<std::string_view> names = {"finished",        "open_failed",   "no_boot_loader",
                                                      "program_unknown", "device_error",  "link_failure",
                                                      "interrupted",     "internal_error"};
  return names;
}

std::string MakeFilter(const std::string& since, const std::string& until, const std::string& outcome,
                       const std::string& slot, const std::string& lot, RecordFilter& filter) {
  // slot and lot are taken as given; only the times and the outcome are checked below.
  filter = {{}, {}, outcome, slot, lot};
  for (const auto& [text, field, name] :
       {std::tuple{&since, &filter.since, "--since"}, std::tuple{&until, &filter.until, "--until"}}) {
    // An empty value stays empty in the filter, meaning no bound on that side.
    if (text->empty()) {
      continue;
    }
    const auto time = FilterTime(*text);
    if (!time) {
      return std::string(name) + " '" + *text +
             "': not a time; write a date and time that exist, in UTC, as 2025-03-04, 2025-03-04T13, "
             "2025-03-04T13:05 or 2025-03-04T13:05:09";
    }
    *field = *time;
  }
  // An empty outcome means any outcome; otherwise it must be one of the listed names, or the error
  // lists them all, joined by ", ".
  if (!outcome.empty() && std::ranges::find(OutcomeNames(), outcome) == OutcomeNames().end()) {
    std::string names;
    for (const std::string_view name : OutcomeNames()) {
      names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return "--outcome '" + outcome + "': no record has that outcome; one of: " + names;
  }
  return {};
}

bool Matches(const nlohmann::ordered_json& record, const RecordFilter& filter) {
  if (!filter.since.empty() && StartedAsLong(record, filter.since.size()) < filter.since) {
    return false;
  }
  if (!filter.until.empty() && StartedAsLong(record, filter.until.size()) > filter.until) {
    return false;
  }
  // Matching is on text from Field, so a numeric slot 3 matches the filter text "3".
  return (filter.outcome.empty() || Field(record, "/outcome") == filter.outcome) &&
         (filter.slot.empty() || Field(record, "/slot") == filter.slot) &&
         (filter.lot.empty() || Field(record, "/lot") == filter.lot);
}

RecordsFormat RecordsFormatNamed(const std::string& name) {
  // Matching is case-sensitive: "CSV" or an unknown name gives the table.
  return name == "csv"       ? RecordsFormat::Csv
         : name == "json"    ? RecordsFormat::Json
         : name == "summary" ? RecordsFormat::Summary
                             : RecordsFormat::Table;
}

void RecordsReport::Add(const nlohmann::ordered_json& record) {
  // The start goes first in the row's text and its length becomes keyLength, so that Write can
  // sort on that prefix and then strip it.
  const std::string started = Field(record, "/started");
  std::string text = started;
  switch (format_) {
    case RecordsFormat::Table:
      for (const Column& column : kTableColumns) {
        // Each cell is preceded by a NUL, the separator that WriteTable splits on.
        text += '\0';
        text += ForTable(Field(record, column.pointer));
      }
      break;
    case RecordsFormat::Csv:
      for (std::size_t i = 0; i < kCsvColumns.size(); ++i) {
        text += std::string(i == 0 ? "" : ",") + CsvField(Field(record, kCsvColumns[i].pointer));
      }
      // Each CSV line ends in CR LF, as does the header that Write adds.
      text += "\r\n";
      break;
    case RecordsFormat::Json: {
      // As the element of an array dumped with an indent of two: each of its lines two further in.
      constexpr int kIndent = 2;
      const std::string dumped = record.dump(kIndent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      // The first line gets its two spaces here; each later line gets them after its line end.
      text += "  ";
      for (const char c : dumped) {
        text += c;
        if (c == '\n') {
          text += "  ";
        }
      }
      break;
    }
    case RecordsFormat::Summary:
      break;
  }
  // The summary format keeps no rows, only the tally.
  if (format_ != RecordsFormat::Summary) {
    rows_.push_back({std::move(text), started.size()});
  }

  // The tally is counted in every format. Any outcome other than "finished", a missing one
  // included, counts as a failure under its raw message.
  ++tally_.units;
  if (Field(record, "/outcome") == "finished") {
    ++tally_.finished;
  } else {
    ++tally_.failures[Field(record, "/message")];
  }
  const std::string ended = Field(record, "/ended");
  // first takes the first start seen, empty or not, and afterwards only non-empty starts that sort
  // earlier. last is the greatest text among each record's end, or its start when it has no end.
  tally_.first = tally_.first.empty() || (!started.empty() && started < tally_.first) ? started : tally_.first;
  tally_.last = std::max(tally_.last, ended.empty() ? started : ended);
}

std::string RecordsReport::Output() {
  std::string output;
  Write([&](std::string_view piece) { output += piece; });
  return output;
}

void RecordsReport::Write(const std::function<void(std::string_view)>& write) {
  if (format_ == RecordsFormat::Summary) {
    return;
  }
  const auto key = [](const Row& row) { return std::string_view(row.text).substr(0, row.keyLength); };
  // A stable sort keeps records with the same start in the order they were added. It reorders
  // rows_ in place, which is why Write is not const.
  std::ranges::stable_sort(rows_, [&](const Row& a, const Row& b) { return key(a) < key(b); });
  // Row by row: the output is never held a second time beside the rows.
  const auto body = [](const Row& row) { return std::string_view(row.text).substr(row.keyLength); };
  if (format_ == RecordsFormat::Csv) {
    std::string header;
    for (std::size_t i = 0; i < kCsvColumns.size(); ++i) {
      header += std::string(i == 0 ? "" : ",") + std::string(kCsvColumns[i].header);
    }
    write(header + "\r\n");
    for (const Row& row : rows_) {
      write(body(row));
    }
  } else if (format_ == RecordsFormat::Json) {
    // With no rows the output is "[]" rather than an opening and closing bracket on separate
    // lines.
    if (rows_.empty()) {
      write("[]\n");
      return;
    }
    write("[\n");
    for (const Row& row : rows_) {
      write(body(row));
      // The row's address tells the last element, so every element but the last is followed by a
      // comma.
      write(&row == &rows_.back() ? "\n" : ",\n");
    }
    write("]\n");
  } else {
    WriteTable(write);
  }
}

void RecordsReport::WriteTable(const std::function<void(std::string_view)>& write) const {
  // The cells of a row: what follows each NUL after the start.
  const auto cells = [](const Row& row) {
    std::vector<std::string_view> split;
    std::string_view rest = std::string_view(row.text).substr(row.keyLength);
    while (!rest.empty()) {
      rest.remove_prefix(1);
      const std::size_t end = rest.find('\0');
      split.push_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    split.resize(kTableColumns.size());
    return split;
  };
  // Each column starts as wide as its header and grows to its longest cell.
  std::array<std::size_t, kTableColumns.size()> widths{};
  for (std::size_t i = 0; i < kTableColumns.size(); ++i) {
    widths[i] = kTableColumns[i].header.size();
  }
  for (const Row& row : rows_) {
    const auto split = cells(row);
    for (std::size_t i = 0; i < split.size(); ++i) {
      widths[i] = std::max(widths[i], split[i].size());
    }
  }
  const auto addLine = [&](const std::vector<std::string_view>& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) {
        // Two spaces follow each column but the last, so lines carry no trailing padding.
        text.append(widths[i] - line[i].size() + 2, ' ');
      }
    }
    write(text + '\n');
  };
  std::vector<std::string_view> header;
  for (const Column& column : kTableColumns) {
    header.push_back(column.header);
  }
  addLine(header);
  for (const Row& row : rows_) {
    addLine(cells(row));
  }
}

std::string RecordsReport::Summary() const {
  return SummaryText(tally_);
}

std::vector<std::pair<std::string, std::size_t>> FailuresByCount(const RecordsTally& tally) {
  // Messages that read alike once made fit for a table count as one.
  std::map<std::string, std::size_t> shown;
  for (const auto& [message, count] : tally.failures) {
    shown[ForTable(message)] += count;
  }
  std::vector<std::pair<std::string, std::size_t>> byCount(shown.begin(), shown.end());
  std::ranges::stable_sort(byCount, [](const auto& a, const auto& b) { return a.second > b.second; });
  return byCount;
}

std::string SummaryText(const RecordsTally& tally) {
  std::string summary = "units: " + std::to_string(tally.units) + ", finished: " + std::to_string(tally.finished) +
                        ", failed: " + std::to_string(tally.units - tally.finished) + "\n";
  for (const auto& [message, count] : FailuresByCount(tally)) {
    summary += "  " + std::to_string(count) + " x " + message + "\n";
  }
  // With no units, first and last are empty, so that line is left out.
  if (tally.units != 0) {
    summary += "first: " + tally.first + ", last: " + tally.last + "\n";
  }
  return summary;
}

namespace {

std::string Report(const std::vector<nlohmann::ordered_json>& records, RecordsFormat format, bool summary) {
  RecordsReport report(format);
  for (const auto& record : records) {
    report.Add(record);
  }
  return summary ? report.Summary() : report.Output();
}

}  // namespace

std::string RecordsTable(const std::vector<nlohmann::ordered_json>& records) {
  return Report(records, RecordsFormat::Table, false);
}

std::string RecordsCsv(const std::vector<nlohmann::ordered_json>& records) {
  return Report(records, RecordsFormat::Csv, false);
}

std::string RecordsJson(const std::vector<nlohmann::ordered_json>& records) {
  return Report(records, RecordsFormat::Json, false);
}

std::string RecordsSummary(const std::vector<nlohmann::ordered_json>& records) {
  // Table is passed only to build a report; with summary set, its rows are never written and only
  // the tally is returned.
  return Report(records, RecordsFormat::Table, true);
}

}  // namespace fwu::station
