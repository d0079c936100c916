// app.h: the start of korvane-cmd.
//
//   korvane-cmd /C <batch file or one command line>
//   korvane-cmd            (reads command lines from standard input)
//
// Sets up the drives from the environment (a working directory that no
// drive holds ends the run with the reason on standard error, status 1),
// the interrupt handlers that remove a pending copy's temporary file, and a
// SIGPIPE that is ignored (a reader that goes away never kills a copy); then
// runs the text. With KORVANE_LINE_BUDGET in the environment the run is
// korvane's: the text after /C is the path of one batch file, taken whole,
// and the run reads at most that many batch lines. The exit status is the last ERRORLEVEL (0..255), but
// kExitOutOfRoom when a command of the run failed for want of room on a disk:
// korvane keeps such a request and carries it out again once there is room.
#pragma once

#include "platform/process.h"

namespace cmd {

inline constexpr int kExitOutOfRoom = 61;
// A run for korvane (KORVANE_LINE_BUDGET set, platform/process.h) that read
// more batch lines than its budget; korvane completes such a request all the
// same. In such runs a batch's own EXIT 61 or EXIT 62 ends with 1.
inline constexpr int kExitLineBudget = dos::kLineBudgetStatus;

int run_program(int argc, char** argv);

}  // namespace cmd
