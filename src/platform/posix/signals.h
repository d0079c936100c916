// signals.h: the signals of the console, turned into flags the loop takes.
//
// install_console_signals() (once, from console_start) sets handlers:
//   SIGTERM, SIGHUP, SIGINT  set the stop flag and make wake_fd() readable,
//                            so that a poll() waiting on it returns; the
//                            keyboard delivers the stop as the key 3;
//   SIGHUP, once hangup_reloads() was called: a stop only when the
//                            controlling terminal the program had then has
//                            hung up since (and SIGHUP was not ignored at
//                            start, as nohup leaves it); otherwise it sets
//                            the reload flag and makes reload_wake_fd()
//                            readable, and stops nothing;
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

// SIGHUP is a request to read the settings anew from now on, unless it tells
// of the hang-up of the controlling terminal the program has now (if any).
void hangup_reloads();
// True while a reload asked for has not been taken.
bool reload_requested();
// True once per reload asked for; the flag and the wake-up go.
bool take_reload();
// Readable while a reload asked for waits (a wait that only wakes for it
// drains it with drain_reload_wake(), leaving the flag to take_reload()).
int reload_wake_fd();
void drain_reload_wake();
// A descriptor that becomes readable once stop_requested() is true; -1 before
// install_console_signals().
int wake_fd();
// True once after each change of the terminal's size.
bool take_resize();

// What a termination signal does: the keyboard's way to stop for a Ctrl-C
// it sees waiting, and the tests'.
void request_stop();

}  // namespace dos::posix
