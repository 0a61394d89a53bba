#pragma once

#include <string>

#include "record_store/connection.h"

namespace fwu::record_store {

// Every station's live state as the stations keep it, as one JSON array, built by the server: each station's
// row with its slots in their screen order; times in UTC ("2025-03-04T13:05:09Z"). A running station not heard
// from for notHeardSeconds (by the database's clock, so that the reader's own clock does not matter) has
// "not_heard": true. False with the reason when the query failed.
bool LiveStations(Connection& connection, int notHeardSeconds, std::string& json, std::string& reason);

}  // namespace fwu::record_store
