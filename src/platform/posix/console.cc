// The console on Linux: the terminal (or the pipe) that standard output is,
// the screen model drawn onto it, and the keyboard's terminal mode.
#include "platform/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/posix/journal.h"
#include "platform/posix/renderer.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"
#include "platform/screen.h"

namespace dos {

namespace {

// Collects what the screen writes before its first clear, as UTF-8 lines for
// the terminal.
class PlainLines : public PlainSink {
 public:
  explicit PlainLines(const char* newline) : newline_(newline) {}
  void text(std::string_view bytes) override {
    append_cp437(pending_, bytes);
    open_ = true;
  }
  void line_end() override {
    pending_ += newline_;
    open_ = false;
  }
  std::string take() { return std::move(pending_); }
  // A line that has text but no line end yet.
  bool open() const { return open_; }
  const char* newline() const { return newline_; }

 private:
  const char* newline_;
  std::string pending_;
  bool open_ = false;
};

struct Console {
  bool started = false;
  bool ended = false;
  bool suspended = false;
  bool in_tty = false;
  bool out_tty = false;
  posix::TermSize size;
  posix::Renderer renderer;
  PlainLines plain{"\r\n"};  // on a terminal only; a pipe gets plain_line()'s lines
  void (*listener)() = nullptr;
  bool told_output_failure = false;
};

Console& console() {
  static Console c;
  return c;
}

// How the terminal is left: colours reset, the cursor shown and, once the
// picture is drawn, on a new line below it. A terminal with no row below the
// picture (25 rows, or fewer) would scroll it up by one on that line end: the
// cursor then stays at the start of the picture's last row.
std::string end_sequence(const Console& c) {
  if (!c.out_tty) return {};
  std::string s = "\x1b[0m\x1b[?25h";
  if (!c.renderer.drawn()) return s;
  const int last = c.renderer.shown_rows();
  s += "\x1b[" + std::to_string(last) + "H";
  if (c.size.rows > last) s += "\r\n";
  return s;
}

// What a fatal signal writes before the program dies.
void arm_emergency_output(const Console& c) { posix::set_emergency_output(end_sequence(c)); }

void at_exit() { console_end(); }

// Standard output did not take all of `bytes`. What the renderer believes
// shown never arrived: the next present() draws the picture in full. Lines
// for a pipe or a file are lost; the operator is told once on standard error
// (a reader gone is no loss).
void write_out(Console& c, std::string_view bytes) {
  if (posix::write_all(STDOUT_FILENO, bytes)) return;
  const int e = errno;
  if (c.out_tty) {
    c.renderer.invalidate();
    return;
  }
  if (e == EPIPE || c.told_output_failure) return;
  c.told_output_failure = true;
  error_line(std::string("korvane: standard output takes no more lines: ") + std::strerror(e), Priority::kWarning);
}

// The priority mark of a journal line ("<4>"), when `fd` is the stream
// JOURNAL_STREAM names ("DEVICE:INODE", decimal); empty otherwise. Looked at
// once per descriptor: the stream a service starts with is its stream.
std::string journal_mark(int fd, Priority priority) {
  static int known[3] = {-1, -1, -1};
  if (fd < 0 || fd > 2) return {};
  if (known[fd] < 0) known[fd] = posix::is_journal_stream(fd, std::getenv("JOURNAL_STREAM")) ? 1 : 0;
  if (known[fd] == 0) return {};
  switch (priority) {
    case Priority::kFailure: return "<3>";
    case Priority::kWarning: return "<4>";
    case Priority::kInfo: break;
  }
  return "<6>";
}

// The columns a UTF-8 text takes: one per character.
std::size_t utf8_columns(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A line broken at blanks into lines of at most kTerminalWidth columns (a
// word longer than that stands on a line of its own, which the terminal wraps),
// each ended by `newline`.
constexpr std::size_t kTerminalWidth = 80;

std::string broken_at_blanks(std::string_view text, const char* newline) {
  std::string out;
  std::size_t column = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    const std::size_t width = utf8_columns(word);
    if (column > 0 && column + 1 + width > kTerminalWidth) {
      out += newline;
      column = 0;
    }
    if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width;
    at = end + 1;
  }
  return out + newline;
}

}  // namespace

bool stdin_is_terminal() {
  const Console& c = console();
  return c.started ? c.in_tty : posix::is_terminal(STDIN_FILENO);
}

bool stdout_is_terminal() {
  const Console& c = console();
  return c.started ? c.out_tty : posix::is_terminal(STDOUT_FILENO);
}

void console_start() {
  Console& c = console();
  if (c.started) return;
  c.started = true;
  c.in_tty = posix::is_terminal(STDIN_FILENO);
  c.out_tty = posix::is_terminal(STDOUT_FILENO);
  posix::install_console_signals();
  // A terminal that keeps its mode still ends the program on Ctrl-C (as
  // SIGINT); keys then come a line at a time.
  if (c.in_tty) (void)posix::enter_raw(STDIN_FILENO);
  if (c.out_tty) {
    c.size = posix::terminal_size(STDOUT_FILENO);
    screen().set_plain_sink(&c.plain);
  }
  arm_emergency_output(c);
  // Fails only without memory; every road out of main() ends the console
  // itself, and this is the net for an exit() from anywhere else.
  (void)std::atexit(at_exit);
}

void present() {
  Console& c = console();
  if (!c.started || c.ended) return;
  if (c.listener) c.listener();
  if (c.suspended) return;
  std::string out = c.plain.take();
  if (c.out_tty && screen().cleared()) {
    const posix::TermSize before = c.size;
    if (posix::take_resize()) c.size = posix::terminal_size(STDOUT_FILENO);
    const int shown = c.renderer.drawn() ? c.renderer.shown_rows() : 0;
    c.renderer.frame(screen(), c.size, out);
    if (c.renderer.shown_rows() != shown || !(c.size == before)) arm_emergency_output(c);
  }
  write_out(c, out);
}

void console_suspend() {
  Console& c = console();
  if (!c.started || c.ended || c.suspended) return;
  present();
  if (c.out_tty) write_out(c, "\x1b[0m\x1b[?25h");
  c.renderer.invalidate();
  // A terminal that refuses its settings now is asked again at the end.
  (void)posix::leave_raw();
  c.suspended = true;
}

void console_resume() {
  Console& c = console();
  if (!c.started || c.ended || !c.suspended) return;
  c.suspended = false;
  if (c.in_tty) (void)posix::enter_raw(STDIN_FILENO);  // as in console_start()
  if (c.out_tty) c.size = posix::terminal_size(STDOUT_FILENO);
  present();
}

// The picture stays; colours are reset and the cursor goes to a new line
// below row 25 (below the last row shown on a smaller terminal).
void console_end() {
  Console& c = console();
  if (!c.started || c.ended) return;
  c.suspended = false;
  present();
  std::string out = c.renderer.drawn() || !c.plain.open() ? "" : c.plain.newline();
  out += end_sequence(c);
  write_out(c, out);
  posix::set_emergency_output("");
  posix::leave_raw_at_end();
  screen().set_plain_sink(nullptr);
  c.ended = true;
}

void set_present_listener(void (*listener)()) { console().listener = listener; }

void plain_line(std::string_view text, Priority priority) {
  if (stdout_is_terminal()) return;
  present();  // lines written to the screen before come first
  std::string out = journal_mark(STDOUT_FILENO, priority);
  append_cp437(out, text);
  out += '\n';
  write_out(console(), out);
}

void error_line(std::string_view text, Priority priority) {
  if (posix::is_terminal(STDERR_FILENO)) {
    // A raw terminal needs the carriage return as well.
    (void)posix::write_all(STDERR_FILENO, broken_at_blanks(text, "\r\n"));
    return;
  }
  const std::string out = journal_mark(STDERR_FILENO, priority) + std::string(text) + "\n";
  (void)posix::write_all(STDERR_FILENO, out);  // nowhere left to tell
}

void startup_line(std::string_view text) {
  if (!stdout_is_terminal()) {
    error_line(text, Priority::kFailure);
    return;
  }
  present();
  write_out(console(), broken_at_blanks(text, "\r\n"));
}

}  // namespace dos
