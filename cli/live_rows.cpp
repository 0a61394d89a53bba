/*
 * Builds the rows the live-state keeper stores for the line's web page. There is one station row
 * with this machine, this program and the images' SHA-256. There is one slot row per SlotView in
 * the screen's order, carrying the state word, the text, and while updating, the percentage and
 * time left the station's screen shows.
 */
#include "cli/live_rows.h"

#include <cmath>

#include "cli/platform.h"
#include "cli/program_version.h"
#include "cli/progress_line.h"
#include "update/percent.h"

namespace fwu::cli {

namespace {

using station::SlotState;

// The state's word for the line's web page.
const char* StateName(const station::SlotStatus& status) {
  switch (status.state) {
    case SlotState::WaitingForPort:
      // A slot waiting for its port reads "no port" when it has a problem, otherwise "idle".
      return status.problem.empty() ? "idle" : "no port";
    case SlotState::WaitingForUnit:
      return "waiting";
    case SlotState::Updating:
      return "updating";
    case SlotState::Finished:
      return "finished";
    case SlotState::Failed:
      return "failed";
    case SlotState::Interrupted:
      return "interrupted";
    case SlotState::Stopped:
      return "stopped";
  }
  // Reached only for a value outside the listed states, which then reads as "stopped".
  return "stopped";
}

}  // namespace

record_store::StationRow StationRowOf(const std::string& station, const ImageSet& images) {
  record_store::StationRow row{station, HostName(), ProgramVersion(), images.CarriedVersion(), {}, {}};
  for (const ImageSource& image : images.Sources()) {
    (image.image == "main" ? row.mainSha256 : row.secondSha256) = image.sha256;
  }
  return row;
}

record_store::SlotRow SlotRowOf(const SlotView& view, int position, const LineModels& models) {
  const station::SlotStatus& status = view.status;
  record_store::SlotRow row;
  row.slot = view.slot;
  row.position = position;
  row.state = StateName(status);
  row.text = SlotStateText(view, models);
  // The same numbers as the slot's line: the dialog's truncated percentage, the time left as the line rounds it.
  if (status.state == SlotState::Updating && view.progress && view.progress->totalSteps != 0) {
    const PortProgress& progress = *view.progress;
    // Set only while updating with a non-zero step total; otherwise percent and secondsLeft keep
    // SlotRow's defaults.
    row.percent = static_cast<int>(PercentDone(progress.stepsDone, progress.totalSteps));
    // A negative estimate is clamped to 0 before rounding: 2.4 s gives 2, and -1.2 s gives 0.
    row.secondsLeft = static_cast<int>(
        std::lround(std::max(0.0, models.ForKind(progress.programKind).RemainingSeconds(progress.stepsDone))));
  }
  // Problem and message texts pass through Printable before they are stored.
  row.problem = Printable(status.problem);
  row.lastOutcome = status.lastOutcome;
  row.lastMessage = Printable(status.lastMessage);
  row.finished = status.finished;
  row.failed = status.failed;
  return row;
}

record_store::LiveRows LiveRowsOf(const record_store::StationRow& station, const std::vector<SlotView>& views,
                                  const LineModels& models) {
  record_store::LiveRows rows{station, {}};
  for (const SlotView& view : views) {
    // The position is the size before the push, so the slots are numbered 0, 1, 2… in the order of
    // views.
    rows.slots.push_back(SlotRowOf(view, static_cast<int>(rows.slots.size()), models));
  }
  return rows;
}

}  // namespace fwu::cli
