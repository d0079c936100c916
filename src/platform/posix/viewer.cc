// The viewer on Linux: the terminal in raw mode on the alternate screen, the
// publication read on a short poll, the renderer drawing what changed.
#include "platform/viewer.h"

#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/cp437.h"
#include "platform/posix/renderer.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

namespace dos {

namespace {

constexpr int kPollMs = 50;
constexpr const char* kEnter = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";
constexpr const char* kLeave = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Reads what the keyboard holds; true when it holds a quit key.
bool quit_key_waiting(bool& input_open) {
  if (!input_open) return false;
  char buf[256];
  for (;;) {
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input_open = false;  // an input that has ended has no more keys
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 'q' || buf[i] == 'Q' || buf[i] == 3) return true;
    }
  }
}

// A reason holds host paths: their bytes go out as they are, controls dropped.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  }
  return out;
}

void wait_a_moment(bool input_open) {
  struct pollfd fds[2];
  nfds_t n = 0;
  if (posix::wake_fd() >= 0) fds[n++] = {posix::wake_fd(), POLLIN, 0};
  if (input_open) fds[n++] = {STDIN_FILENO, POLLIN, 0};
  (void)poll(fds, n, kPollMs);  // a wait cut short by a signal is only shorter
}

// The note on row 26, in the terminal's default colours, with the cursor and
// colours the renderer left brought back (DECSC, DECRC); an empty note clears
// the row. Nothing where the terminal has no row below the picture.
void put_note(const std::string& note, posix::TermSize size, std::string& out) {
  if (size.rows <= Screen::kRows) return;
  std::string text = printable(note);
  if (size.cols > 0 && text.size() > static_cast<std::size_t>(size.cols)) text.resize(static_cast<std::size_t>(size.cols));
  out += "\x1b" "7\x1b[" + std::to_string(Screen::kRows + 1) + ";1H\x1b[0m\x1b[2K" + text + "\x1b" "8";
}

}  // namespace

void view_live(const std::function<ViewPick()>& pick) {
  posix::install_console_signals();
  const bool keyboard = posix::is_terminal(STDIN_FILENO);
  // A terminal that keeps its mode still ends the viewer on Ctrl-C (as
  // SIGINT); q then needs Enter.
  if (keyboard) (void)posix::enter_raw(STDIN_FILENO);
  bool input_open = keyboard;
  posix::set_emergency_output(kLeave);
  // A terminal that does not take the switch shows the picture on its main
  // screen: the frames that follow clear it themselves.
  (void)posix::write_all(STDOUT_FILENO, kEnter);

  posix::Renderer renderer;
  Screen model;
  posix::TermSize size = posix::terminal_size(STDOUT_FILENO);
  std::uint64_t shown = 0;  // the sequence on the terminal; 0: none
  int shown_pid = 0;        // and whose: each instance counts on its own
  std::string shown_reason;
  std::string shown_note;
  while (!posix::stop_requested() && !quit_key_waiting(input_open)) {
    const bool resized = posix::take_resize();
    if (resized) size = posix::terminal_size(STDOUT_FILENO);
    const ViewPick now = pick();
    std::string out;
    if (now.shown) {
      const Publication& p = *now.shown;
      // A full repaint clears the note's row too.
      const bool repaint = shown == 0 || resized;
      if (p.sequence != shown || p.pid != shown_pid || resized) {
        if (shown == 0) renderer.invalidate();
        show_publication(p, model);
        renderer.frame(model, size, out);
        shown = p.sequence;
        shown_pid = p.pid;
        shown_reason.clear();
      }
      if (repaint || now.note != shown_note) put_note(now.note, size, out);
      shown_note = now.note;
    } else {
      if (now.why != shown_reason || resized) {
        out = "\x1b[0m\x1b[H\x1b[2J";
        out += printable("korvane --view: " + now.why + "; waiting for it (q leaves)");
        shown_reason = now.why;
        shown = 0;
        shown_note.clear();
      }
    }
    // What the terminal did not take is drawn in full at the next pass.
    if (!posix::write_all(STDOUT_FILENO, out)) {
      renderer.invalidate();
      shown = 0;
      shown_reason.clear();
    }
    wait_a_moment(input_open);
  }
  (void)posix::write_all(STDOUT_FILENO, kLeave);  // the end: nothing later could mend it
  posix::set_emergency_output("");
  posix::leave_raw_at_end();
  // Said once more where it stays: a terminal of 25 rows had no room for it.
  if (!shown_note.empty()) (void)posix::write_all(STDERR_FILENO, printable("korvane --view: " + shown_note) + "\n");
}

std::string picture_lines(const Publication& p) {
  std::string out;
  for (int row = 0; row < Screen::kRows; ++row) {
    std::string line;
    for (int col = 0; col < Screen::kCols; ++col) {
      line += cp437_glyph(p.cells[static_cast<std::size_t>(row * Screen::kCols + col)].ch);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace dos
