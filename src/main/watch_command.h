// watch_command.h: korvane --view and korvane --status, run beside an instance.
//
//   korvane --view [FOLDER|NAME]                 its screen, live (platform/viewer.h)
//   korvane --status [--prometheus] [FOLDER|NAME]  its state, once
//
// FOLDER is the working directory of an instance started by hand (default:
// the current directory); NAME a service instance (korvane@NAME, publishing in
// /run/korvane/NAME). An argument with a "/", or "." or "..", is a FOLDER; any
// other is a NAME when /run/korvane/NAME exists, else a FOLDER when it is a
// folder. A FOLDER is looked for in each runtime folder that an instance of
// this user may have used (platform/publication.h), then among the service
// instances (the one whose working directory it is).
//
// --status prints "key: value" lines: instance, pid, started (UTC, ISO 8601),
// requests-done, requests-failed, requests-kept, queue,
// oldest-waiting-seconds, current, current-seconds, waiting-for (the
// destination and, where known, "held by <program> (pid <n>)"),
// waiting-seconds, holder-pid, holder-program; empty values for what is not
// the case. Exit status 0; 1, with a one-line reason on standard error, when
// no instance runs there; 2 for wrong arguments. --prometheus prints the same
// in Prometheus' text format, with korvane_up 0 (and the reason on standard
// error, exit status 0) when no instance runs, so a textfile collector
// always gets a file. Output that standard output does not take (a full
// disk) is exit status 1 with the reason, whatever was to be printed.
//
// watch_command() is nullopt when argv[1] is neither --view nor --status (the
// program then runs as the instance); otherwise the tool's exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/publication.h"

namespace korvane {

std::optional<int> watch_command(int argc, char** argv);

struct WatchTarget {
  std::filesystem::path folder;  // the runtime folder
  std::string label;             // NAME, or the canonical FOLDER
  std::string why;               // set when no folder could be found
};
WatchTarget find_instance(std::string_view argument);

// The --status lines and the Prometheus text of a publication at time `now`
// (seconds since 1970).
std::string status_lines(const dos::Publication& p, const std::string& label, std::int64_t now);
std::string prometheus_text(const dos::Publication* p, const std::string& label, std::int64_t now);

}  // namespace korvane
