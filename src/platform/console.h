// console.h: the terminal the program runs in, around the screen model.
//
// console_start() once at start: when stdin is a terminal it goes to raw mode
// (Ctrl-C arrives as the byte 3); signal handlers for SIGTERM, SIGHUP, SIGINT
// (keyboard.h), SIGWINCH and SIGIO are set; when stdout is a terminal the
// renderer draws the model of screen.h. present() draws what changed since
// the last present (the
// keyboard poll, the pause and console_suspend() call it too). Before the
// first clear of the screen, written lines go out as plain lines.
// console_suspend()/console_resume() hand the terminal back in its previous
// settings while a child runs, and take it again afterwards.
// console_end(): the picture stays, colours reset, cursor below row 25, the
// terminal restored; safe to call more than once, and run at exit.
// plain_line(): when stdout is no terminal, writes the text as one UTF-8 line
// on stdout (service output for a journal); does nothing on a terminal.
// error_line(): one UTF-8 line on standard error (start-up messages, notes of
// the program's own), on a terminal broken at blanks into lines of at most 80
// columns. Both mark their line with its journal priority (sd-daemon's "<3>"
// failure, "<4>" warning, "<6>" information) when, and only when, the stream
// is the journal's: JOURNAL_STREAM names its device and inode.
// set_present_listener(): a function that present() calls first, also while
// a child runs and when stdout is no terminal (the screen publication).
// Nothing here fails. Output that stdout does not take is passed over: on
// a terminal the picture is drawn in full at the next present(); lines for
// a pipe or a file are lost, and standard error says so once (a reader gone
// excepted). A terminal that refuses its settings back at the end is named
// on standard error.
//
// In more detail:
// - Plain lines: on a terminal, what is written to the screen before its
//   first clear (the start-up message) goes out as UTF-8 lines at the next
//   present(); from the first clear on the terminal shows the drawn picture.
//   When stdout is no terminal, the screen writes nothing at all, before the
//   clear or after it: stdout gets plain_line()'s lines alone. So a text for
//   both goes to the screen and to plain_line(), and appears once either way.
// - Every byte of a screen text reaches the terminal through the code page
//   437 table (cp437.h): no text can send a control sequence.
// - The picture is drawn from the terminal's top left; a terminal smaller
//   than 80x25 shows the part that fits, and the whole picture once it is
//   large enough again (after SIGWINCH).
// - The model starts in row 1, column 1: what the terminal shows before the
//   first clear is not the model's (it gets plain lines).
// - A fatal signal (SIGSEGV, SIGABRT, SIGQUIT, ...) restores the terminal
//   before the program dies; an exit() without console_end() runs it at exit.
// - console_resume() draws the whole picture again.
#pragma once

#include <string_view>

namespace dos {

void console_start();
void present();
void console_suspend();
void console_resume();
void console_end();

bool stdin_is_terminal();
bool stdout_is_terminal();

// The journal's priorities of a service output line.
enum class Priority { kFailure = 3, kWarning = 4, kInfo = 6 };

void plain_line(std::string_view text, Priority priority = Priority::kInfo);
void error_line(std::string_view text, Priority priority);
// A message of a start-up that cannot go on: on a terminal at the cursor (the
// screen is not cleared yet), broken at blanks as error_line() breaks it;
// otherwise error_line() as a failure.
void startup_line(std::string_view text);
void set_present_listener(void (*listener)());

}  // namespace dos
