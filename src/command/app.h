// app.h: the start of korvane-cmd.
//
//   korvane-cmd /C <batch file or one command line>
//   korvane-cmd            (reads command lines from standard input)
//
// Sets up the drives from the environment (a working directory that no
// drive holds ends the run with the reason on standard error, status 1),
// the interrupt handlers that remove a pending copy's temporary file, and a
// SIGPIPE that is ignored (a reader that goes away never kills a copy); then
// runs the text. The exit status is 0 once the text has run, whatever its
// commands' outcomes (they show as messages; ERRORLEVEL is the batch's own and
// never leaves it), and kExitOutOfRoom when a command of the run failed for
// want of room on a disk: korvane keeps such a request and carries it out
// again once there is room. An interrupt ends the run by its signal.
#pragma once

namespace cmd {

inline constexpr int kExitOutOfRoom = 61;

int run_program(int argc, char** argv);

}  // namespace cmd
