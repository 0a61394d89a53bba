#pragma once

#include <string>

namespace fwu::cli {

struct DashboardOptions {
  std::string db;                         // libpq CONNINFO of the record store
  std::string listen = "127.0.0.1:8080";  // HOST:PORT
  std::string tokenFile;                  // "" none: loopback only
};

// `dashboard`: serves the line's web page until Ctrl-C; exit statuses as kDashboardStatuses says.
int RunDashboardCommand(const DashboardOptions& options);

inline constexpr char kDashboardStatuses[] = R"(
Exit status:
  0    stopped (Ctrl-C, SIGTERM)
  1    the database could not be read, or the address could not be listened on (the reason is shown)
  2    bad command line: a password written into CONNINFO, a --listen that is no HOST:PORT, an address beyond
       this machine without --token-file, a token file that cannot be read or holds too short a token)";

}  // namespace fwu::cli
