// signals.h: the signals of the console, turned into flags the loop takes.
//
// install_console_signals() (once, from console_start) sets handlers:
//   SIGTERM, SIGHUP, SIGINT  set the stop flag and make wake_fd() readable,
//                            so that a poll() waiting on it returns; the
//                            keyboard delivers the stop as the key 3;
//   SIGWINCH                 sets the resize flag, which present() takes;
//   SIGIO, SIGPIPE           are caught and ignored (a lease break, a closed
//                            output), but only where no handler is set yet;
//   the signals that end or dump a program (SIGSEGV, SIGABRT, SIGQUIT, ...)
//                            restore the terminal (emergency_restore()) and
//                            then take their previous course.
// Every handler is async-signal-safe; all are installed with SA_RESTART.
#pragma once

namespace dos::posix {

void install_console_signals();

// True once a termination signal has come (it stays true).
bool stop_requested();
// A descriptor that becomes readable once stop_requested() is true; -1 before
// install_console_signals().
int wake_fd();
// True once after each change of the terminal's size.
bool take_resize();

// What a termination signal does: the keyboard's way to stop for a Ctrl-C
// it sees waiting, and the tests'.
void request_stop();

}  // namespace dos::posix
