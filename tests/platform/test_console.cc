// The console over a real pseudo-terminal that stops taking output: what the
// terminal did not take is drawn again in full once it takes output again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/console.h"
#include "platform/screen.h"

namespace {

// Every cell of the console's screen holds `ch`.
void fill_screen(unsigned char ch) {
  dos::Screen::Cells cells{};
  for (auto& c : cells) c = dos::Cell{ch, 0x07};
  dos::screen().assign(cells, 1, 1);
}

// The console in a child whose standard output is the pty's slave, made
// non-blocking: a picture of 'Y', then the terminal's buffer filled with 'x'
// past the console, then a picture of 'Z' that the terminal cannot take.
// `done` is told after that frame; on a byte from `go`, one more present().
[[noreturn]] void run_console(int slave, int done, int go) {
  const int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0) _exit(2);
  if (fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK) != 0) _exit(2);
  dos::console_start();
  dos::screen().clear();
  fill_screen('Y');
  dos::present();
  // The pty moves what it holds on to its master a moment later: it is full
  // once a tenth of a second has passed without room.
  const std::string filler(4096, 'x');
  for (struct pollfd p {STDOUT_FILENO, POLLOUT, 0}; poll(&p, 1, 100) > 0;) {
    while (write(STDOUT_FILENO, filler.data(), filler.size()) > 0) {
    }
    if (errno != EAGAIN) _exit(3);
  }
  fill_screen('Z');
  dos::present();  // gives up after a second without room
  char b = 1;
  if (write(done, &b, 1) != 1 || read(go, &b, 1) != 1) _exit(4);
  dos::present();  // the model is unchanged: only what was lost is drawn
  _exit(0);
}

// Everything the master can read now.
std::string drain(int master) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

TEST(Console, PictureTheTerminalDidNotTakeIsDrawnAgainInFull) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  struct termios t {};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  int done[2], go[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) run_console(slave, done[1], go[0]);
  close(slave);
  close(done[1]);
  close(go[0]);
  char b = 0;
  ASSERT_EQ(read(done[0], &b, 1), 1) << "the child ended early";
  ASSERT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
  std::string before = drain(master);
  ASSERT_EQ(write(go[1], &b, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const std::string all = before + drain(master);
  close(master);
  close(done[0]);
  close(go[1]);

  // After the filler: a whole picture of 'Z', from a cleared terminal.
  const std::size_t filler_end = all.rfind('x');
  ASSERT_NE(filler_end, std::string::npos);
  const std::size_t clear = all.find("\x1b[2J", filler_end);
  ASSERT_NE(clear, std::string::npos) << "the lost picture was not drawn again";
  EXPECT_EQ(std::count(all.begin() + static_cast<std::ptrdiff_t>(clear), all.end(), 'Z'), 2000);
}

}  // namespace
