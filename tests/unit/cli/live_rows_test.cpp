#include "cli/live_rows.h"

#include <gtest/gtest.h>

namespace fwu::cli {
namespace {

using station::SlotState;

// Each state of a slot as its row on the line's web page: the state's word, the screen's own words, the numbers of
// the update under way, why the port does not open, and the last unit's outcome.
TEST(LiveRowsTest, SlotRowFromTheScreensView) {
  const LineModels models(CarriedImages(), 4);
  const auto view = [](SlotState state, std::string message = {}, std::string problem = {}) {
    station::SlotStatus status;
    status.state = state;
    status.message = std::move(message);
    status.problem = std::move(problem);
    return SlotView{"s1", status, std::nullopt};
  };
  SlotView updating = view(SlotState::Updating);
  updating.progress = PortProgress{2304, 48, "  2 %", kKindTwoImages, 40};
  SlotView blockless = view(SlotState::Updating);
  blockless.progress = PortProgress{};
  SlotView failed = view(SlotState::Failed, "\x1b[2J0012 : Errors");
  failed.status.lastOutcome = "device_error";
  failed.status.lastMessage = failed.status.message;
  failed.status.finished = 3;
  failed.status.failed = 1;

  struct Row {
    SlotView view;
    std::string state;
    std::string text;
    std::optional<int> percent;
    std::optional<int> secondsLeft;
    std::string problem;
  };
  const std::string refused = "Open Err1: connection refused by 10.0.0.7:4001";
  const std::vector<Row> rows = {
      {view(SlotState::WaitingForPort), "idle", "waiting for a unit (no port)", {}, {}, ""},
      {view(SlotState::WaitingForPort, {}, refused),
       "no port",
       "waiting for a unit (no port: " + refused + ")",
       {},
       {},
       refused},
      {view(SlotState::WaitingForUnit), "waiting", "waiting for a unit", {}, {}, ""},
      {updating, "updating", "updating 2 % 1:14 left", 2, 74, ""},
      {blockless, "updating", "updating", {}, {}, ""},
      {view(SlotState::Finished), "finished", "finished: remove the unit", {}, {}, ""},
      {failed, "failed", "failed: \\x1B[2J0012 : Errors: remove the unit", {}, {}, ""},
      {view(SlotState::Interrupted, "Interrupted at a block boundary"),
       "interrupted",
       "Interrupted at a block boundary",
       {},
       {},
       ""},
      {view(SlotState::Stopped, "2 units failed in a row"), "stopped", "stopped: 2 units failed in a row", {}, {}, ""},
  };
  for (const Row& row : rows) {
    const record_store::SlotRow slot = SlotRowOf(row.view, 3, models);
    EXPECT_EQ(slot.state, row.state) << row.text;
    EXPECT_EQ(slot.text, row.text);
    EXPECT_EQ(slot.percent, row.percent) << row.text;
    EXPECT_EQ(slot.secondsLeft, row.secondsLeft) << row.text;
    EXPECT_EQ(slot.problem, row.problem) << row.text;
    EXPECT_EQ(slot.position, 3);
  }
  const record_store::SlotRow last = SlotRowOf(failed, 0, models);
  EXPECT_EQ(last.lastOutcome, "device_error");
  EXPECT_EQ(last.lastMessage, "\\x1B[2J0012 : Errors");
  EXPECT_EQ(last.finished, 3U);
  EXPECT_EQ(last.failed, 1U);
}

}  // namespace
}  // namespace fwu::cli
