/*
 * Runs the `dashboard` command. It checks the CONNINFO and parses --listen into the server's
 * options. It refuses an address beyond this machine unless a token file is given, then reads the
 * token. Finally it installs the stop handlers and serves until the stop flag is set. A bad
 * command line exits with the usage status; a serving failure exits with the internal status and
 * its reason.
 */
#include "cli/dashboard_command.h"

#include <cstdio>

#include "cli/db_command.h"
#include "cli/outcome.h"
#include "cli/stop_signals.h"
#include "dashboard/server.h"

namespace fwu::cli {

namespace {

// Prefixes the program's name and writes the text to standard error. It hands the status back so a
// caller can refuse in a single return.
int Refuse(const std::string& text, int status) {
  static_cast<void>(std::fputs(("fwupdate-cli: " + text + "\n").c_str(), stderr));
  return status;
}

}  // namespace

int RunDashboardCommand(const DashboardOptions& options) {
  if (!DatabaseOptionTaken(options.db)) {
    return kExitUsage;
  }
  dashboard::DashboardOptions served{options.db, {}, {}};
  std::string error;
  if (!dashboard::ParseListen(options.listen, served.listen, error)) {
    return Refuse(error, kExitUsage);
  }
  // Beyond this machine anyone on the network could read the line's records: only with a token.
  if (options.tokenFile.empty() && !dashboard::IsLoopback(served.listen.host)) {
    return Refuse("--listen " + options.listen +
                      " is reachable from other machines: give --token-file FILE too, so that every request must "
                      "carry its token (or listen on 127.0.0.1)",
                  kExitUsage);
  }
  if (!options.tokenFile.empty() && !dashboard::ReadTokenFile(options.tokenFile, served.token, error)) {
    return Refuse(error, kExitUsage);
  }
  // Installed before Serve, so that Ctrl-C or SIGTERM during serving sets the flag the stop lambda
  // reads.
  InstallStopHandlers();
  const bool servedWell = dashboard::Serve(
      served, [] { return StopFlag().load(); },
      [&](const std::string& url) {
        static_cast<void>(std::fputs(
            ("dashboard: " + url + (served.token.empty() ? "" : " (asks for the token)") + "; Ctrl-C stops it\n")
                .c_str(),
            stdout));
        // Flushed at once, so the URL shows up even when standard output is a pipe.
        static_cast<void>(std::fflush(stdout));
      },
      error);
  return servedWell ? kExitFinished : Refuse(error, kExitInternal);
}

}  // namespace fwu::cli
