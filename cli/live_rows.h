#pragma once

#include <string>
#include <vector>

#include "cli/image_set.h"
#include "cli/line_model.h"
#include "cli/station_screen.h"
#include "record_store/live_state.h"

namespace fwu::cli {

// The station's row: its name, this machine, this program, and the images its slots write.
record_store::StationRow StationRowOf(const std::string& station, const ImageSet& images);

// A slot's row as the station's screen shows the slot; position is its line there.
record_store::SlotRow SlotRowOf(const SlotView& view, int position, const LineModels& models);

// The station and its slots, in the screen's order.
record_store::LiveRows LiveRowsOf(const record_store::StationRow& station, const std::vector<SlotView>& views,
                                  const LineModels& models);

}  // namespace fwu::cli
