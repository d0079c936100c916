// watch_command.h: korvane --view and korvane --status, run beside instances.
//
//   korvane --view [--pid PID] [FOLDER|NAME]                   a screen, live (platform/viewer.h)
//   korvane --status [--prometheus] [--pid PID] [FOLDER|NAME]  the state, once
//
// FOLDER is the working directory of instances started by hand (default:
// the current directory); NAME a service instance (korvane@NAME, publishing in
// /run/korvane/NAME). An argument with a "/", or "." or "..", is a FOLDER; any
// other is a NAME when /run/korvane/NAME exists, else a FOLDER when it is a
// folder. A FOLDER is looked for in each runtime folder of this user that an
// instance started there may have used, then among the service instances (those
// whose working directory it is), and only then in the shared temporary
// folders (platform/publication.h). Every live instance found is an instance
// there, the first started first; --pid picks one of them.
//
// --status prints, for each instance, "key: value" lines: instance, pid,
// started (UTC, ISO 8601), requests-done, requests-failed, requests-kept,
// queue, oldest-waiting-seconds, current, current-seconds, waiting-for (the
// destination and, where known, "held by <program> (pid <n>)"),
// waiting-seconds, holder-pid, holder-program, request-folder-missing (the
// request folder, DOS and host form, while it does not exist),
// drives-not-ready ("D: /srv/cd; E: /srv/cd2"); empty values for what is not
// the case. Several instances are paragraphs of those lines, one empty line
// between two, the first started first: one instance prints exactly one
// paragraph. Every value that comes from a publication is printable ASCII
// (any other byte is "?"), so that no publication sends a control sequence to
// a terminal. Exit status 0; 1, with a one-line reason on standard error, when
// no instance (or none of pid PID) runs there; 2 for wrong arguments.
// --prometheus prints the same in Prometheus' text format: korvane_up
// {site="..."} is 1 while any instance runs there (with --pid, that one), and
// every other metric has one sample per instance, labelled
// {site="...",pid="..."}; with no instance korvane_up is 0 (and the reason
// goes to standard error, exit status 0), so a textfile collector always gets
// a file. Output that standard output does not take (a full disk) is exit
// status 1 with the reason, whatever was to be printed.
//
// --view shows one instance, the first started (or that of --pid); with
// several, its note says which is shown and how to pick another.
//
// watch_command() is nullopt when argv[1] is neither --view nor --status (the
// program then runs as the instance); otherwise the tool's exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/publication.h"

namespace korvane {

std::optional<int> watch_command(int argc, char** argv);

struct WatchTarget {
  std::vector<std::filesystem::path> folders;  // the runtime folders, in the order they are looked in
  std::string label;                           // NAME, or the canonical FOLDER
  std::string why;                             // set when no folder could be found
  bool service = false;                        // NAME is a service instance's
};
WatchTarget find_instance(std::string_view argument);

// The live instances of a target, the first started first: every one, or
// that of `pid` when it is not 0; `why` says why there is none. `pids` are
// all live instances' pids, whichever were picked.
struct Instances {
  std::vector<dos::Publication> live;
  std::vector<int> pids;
  std::string why;
};
Instances live_instances(const WatchTarget& t, int pid);

// The --status lines of one publication and the Prometheus text of all live
// ones, at time `now` (seconds since 1970).
std::string status_lines(const dos::Publication& p, const std::string& label, std::int64_t now);
std::string prometheus_text(const std::vector<dos::Publication>& live, const std::string& label, std::int64_t now);

// The note of a viewer that shows `shown` of the live pids `all` (the first
// started first); empty for one.
std::string view_note(const std::vector<int>& all, int shown);

}  // namespace korvane
