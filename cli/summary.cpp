/*
 * Turns the PortReports of a run into what the program prints: a line per port's outcome, a table
 * of ports in fixed columns, one exit status for all ports, and a JSON record per port, which
 * SummaryJson gathers and the station merges into its own records. Fields with no value are
 * written as JSON null through OrNull and TextOrNull.
 */
#include "cli/summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "cli/program_version.h"
#include "cli/progress_line.h"
#include "protocol/hex_text.h"
#include "station/record_time.h"

namespace fwu::cli {

namespace {

// Seconds are kept to hundredths: 12.346 times 100 is 1234.6, rounded to 1235, giving 12.35.
constexpr double kHundredths = 100.0;

template <typename Value>
nlohmann::ordered_json OrNull(const std::optional<Value>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// Pads with spaces up to width but never cuts: ("abc", 5) gives "abc  ", and a longer text stays
// whole.
std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

}  // namespace

std::string OutcomeLine(const PortReport& report) {
  std::string line = Printable(report.port) + ": " + Printable(report.verdict.message);
  if (!report.verdict.reason.empty()) {
    line += ": " + Printable(report.verdict.reason);
  }
  if (!report.verdict.where.empty()) {
    line += " (stopped at " + report.verdict.where + ")";
  }
  return line;
}

std::string FinalTable(const std::vector<PortReport>& reports, std::size_t width) {
  constexpr std::size_t kGap = 2;
  const std::string blocksHeader = "blocks";
  // Each column starts at its header's width and grows to its widest value.
  std::size_t portWidth = std::string("port").size();
  std::size_t outcomeWidth = std::string("outcome").size();
  std::size_t timeWidth = std::string("time").size();
  for (const auto& report : reports) {
    portWidth = std::max(portWidth, Printable(report.port).size());
    outcomeWidth = std::max(outcomeWidth, std::string(OutcomeName(report.verdict.outcome)).size());
    timeWidth = std::max(timeWidth, ClockText(report.seconds).size());
  }
  // Everything a row needs besides the port column.
  const std::size_t rest = kGap + outcomeWidth + kGap + blocksHeader.size() + kGap + timeWidth;
  // A width of 0 sets no limit; otherwise the port column shrinks to what is left, down to 8: with
  // rest 30, width 50 allows 20 and width 32 allows 8.
  if (width != 0) {
    constexpr std::size_t kFewestPortColumns = 8;
    portWidth = std::min(portWidth, std::max(kFewestPortColumns, width > rest ? width - rest : 0));
  }
  const auto row = [&](const std::string& port, const std::string& outcome, const std::string& blocks,
                       const std::string& time) {
    // A port name longer than its column keeps its end.
    return Padded(KeepEnd(port, portWidth), portWidth + kGap) + Padded(outcome, outcomeWidth + kGap) +
           Padded(blocks, blocksHeader.size() + kGap) + time + "\n";
  };
  std::string table = row("port", "outcome", blocksHeader, "time");
  for (const auto& report : reports) {
    table += row(Printable(report.port), OutcomeName(report.verdict.outcome), std::to_string(report.blocksWritten),
                 ClockText(report.seconds));
  }
  return table;
}

int CombinedExitStatus(const std::vector<PortReport>& reports, int stopStatus) {
  // The first port, in order, that did not finish decides: an interrupted one gives stopStatus,
  // any other its own exit status; no reports, or all finished, give kExitFinished.
  for (const auto& report : reports) {
    if (report.verdict.outcome == Outcome::Interrupted) {
      return stopStatus;
    }
    if (const int status = ExitStatus(report.verdict.outcome); status != kExitFinished) {
      return status;
    }
  }
  return kExitFinished;
}

nlohmann::ordered_json PortRecord(const PortReport& report) {
  const RunVerdict& verdict = report.verdict;
  constexpr int kStatusDigits = 4;   // "0012", as in "0012 : Errors"
  constexpr int kAddressDigits = 5;  // "0x30500", as in "block write, second image, address 0x30500"
  // No device status or block address gives an empty text, which TextOrNull writes as null.
  const std::string statusText =
      verdict.deviceStatus ? HexValue(static_cast<std::uint64_t>(*verdict.deviceStatus), kStatusDigits) : "";
  const std::string addressText = verdict.blockAddress ? "0x" + HexValue(*verdict.blockAddress, kAddressDigits) : "";
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (const ImageSource& image : report.images) {
    images.push_back({{"image", image.image}, {"source", image.source}, {"sha256", image.sha256}});
  }
  // ordered_json keeps the keys in this order in the output.
  return {
      {"port", report.port},
      {"outcome", OutcomeName(verdict.outcome)},
      {"message", verdict.message},
      {"reason", TextOrNull(verdict.reason)},
      {"result_code", OrNull(verdict.resultCode)},
      {"device_status", OrNull(verdict.deviceStatus)},
      {"device_status_text", TextOrNull(statusText)},
      {"phase", TextOrNull(verdict.where)},
      {"block_address", OrNull(verdict.blockAddress)},
      {"block_address_text", TextOrNull(addressText)},
      {"blocks_written", report.blocksWritten},
      {"blocks_skipped", report.blocksSkipped},
      {"controller_version", OrNull(report.controllerVersion)},
      {"carried_version", report.carriedVersion},
      {"started", station::IsoTime(report.startedAt)},
      {"ended", station::IsoTime(report.endedAt)},
      {"seconds", std::round(report.seconds * kHundredths) / kHundredths},
      {"program_version", ProgramVersion()},
      {"program_commit", ProgramCommit()},
      {"images", images},
  };
}

nlohmann::ordered_json SummaryJson(const std::vector<PortReport>& reports, int exitStatus,
                                   const std::string& stoppedBy) {
  nlohmann::ordered_json ports = nlohmann::ordered_json::array();
  for (const auto& report : reports) {
    ports.push_back(PortRecord(report));
  }
  // stopped_by is null when stoppedBy is empty.
  return {{"ports", ports}, {"stopped_by", TextOrNull(stoppedBy)}, {"exit_status", exitStatus}};
}

std::string JsonText(const nlohmann::ordered_json& json) {
  constexpr int kIndent = 2;
  // Indented by two and ended by a newline; invalid UTF-8 is replaced rather than thrown on.
  return json.dump(kIndent, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace fwu::cli
