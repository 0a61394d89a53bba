#pragma once

#include <functional>
#include <string>

#include "dashboard/access.h"

namespace fwu::dashboard {

struct DashboardOptions {
  std::string conninfo;
  ListenAddress listen{"127.0.0.1", 8080};
  std::string token;  // empty: no token asked (loopback only)
};

// Serves the line's page and the JSON it is built from, reading the record store in read-only sessions, until
// stopRequested says so (asked a few times a second). listening gets the page's address once it can be reached.
// False with the reason when the database cannot be read or the address cannot be had.
bool Serve(const DashboardOptions& options, const std::function<bool()>& stopRequested,
           const std::function<void(const std::string& url)>& listening, std::string& reason);

}  // namespace fwu::dashboard
