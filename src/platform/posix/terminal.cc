#include "platform/posix/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace dos::posix {

namespace {

struct termios g_saved {};
int g_raw_fd = -1;
volatile sig_atomic_t g_have_saved = 0;
volatile sig_atomic_t g_raw = 0;

char g_emergency[256];
volatile sig_atomic_t g_emergency_size = 0;

// tcsetattr() again while a signal cuts it short (TCSADRAIN waits for the
// output to drain).
bool set_attributes(int fd, int when, const struct termios& t) {
  while (tcsetattr(fd, when, &t) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool enter_raw(int fd) {
  if (!is_terminal(fd)) return false;
  if (!g_have_saved) {
    if (tcgetattr(fd, &g_saved) != 0) return false;
    g_raw_fd = fd;
    g_have_saved = 1;
  }
  struct termios raw = g_saved;
  raw.c_iflag &= static_cast<tcflag_t>(~(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF | PARMRK));
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (!set_attributes(fd, TCSADRAIN, raw)) return false;
  g_raw = 1;
  return true;
}

// A terminal that refuses its settings back stays marked raw, so that the
// next leave_raw() and a fatal signal's restore try again.
bool leave_raw() {
  if (!g_have_saved || !g_raw) return true;
  if (!set_attributes(g_raw_fd, TCSADRAIN, g_saved)) return false;
  g_raw = 0;
  return true;
}

void leave_raw_at_end() {
  if (leave_raw()) return;
  const std::string line =
      std::string("korvane: the terminal's settings could not be put back (") + std::strerror(errno) + "); 'stty sane' does it\n";
  (void)write_all(STDERR_FILENO, line);  // nowhere left to tell
}

bool raw_active() { return g_raw != 0; }

TermSize terminal_size(int fd) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {25, 80};
  return {ws.ws_row, ws.ws_col};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p {fd, POLLOUT, 0};
      const int ready = poll(&p, 1, 1000);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      errno = EAGAIN;  // a second without room
    }
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

void set_emergency_output(std::string_view bytes) {
  g_emergency_size = 0;
  const std::size_t n = std::min(bytes.size(), sizeof g_emergency);
  std::memcpy(g_emergency, bytes.data(), n);
  g_emergency_size = static_cast<sig_atomic_t>(n);
}

void emergency_restore() noexcept {
  const int saved = errno;
  if (g_emergency_size > 0) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, g_emergency, static_cast<std::size_t>(g_emergency_size));
    g_emergency_size = 0;
  }
  if (g_have_saved && g_raw) {
    // The process is ending: a terminal that refuses is left as it is.
    (void)tcsetattr(g_raw_fd, TCSANOW, &g_saved);
    g_raw = 0;
  }
  errno = saved;
}

}  // namespace dos::posix
