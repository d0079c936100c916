// usage.h: what korvane answers on its command line.
//
// korvane runs with no arguments; --check, --view and --status are answered
// by check_command.h and watch_command.h. answer_arguments() handles any
// other command line, at once and without touching the terminal, the drives
// or KORVANE.CFG: --help (also -h, /?) prints the usage on standard output,
// --version the version; both give 0. Anything else is an error: a line on
// standard error naming the argument and pointing at --help, status 2.
#pragma once

namespace korvane {

inline constexpr int kUsageError = 2;

// The exit status; argc is above 1.
int answer_arguments(int argc, char** argv);

}  // namespace korvane
