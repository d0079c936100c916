// The keyboard over real descriptors: pipes, files, /dev/null and a
// pseudo-terminal; the pause against the monotonic clock; a stop by SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "platform/keyboard.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/signals.h"

namespace {

using dos::posix::FdKeySource;
using dos::posix::InputKind;
using Clock = std::chrono::steady_clock;

constexpr double kTick = 1.0 / 18.2;

std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void put(int fd, std::string_view s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  void close_writer() {
    close(w);
    w = -1;
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

// A pseudo-terminal in raw mode, as console_start() leaves a terminal.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
};

// Keys go back to standard input when a test is done.
class Keyboard : public ::testing::Test {
 protected:
  void TearDown() override { dos::set_key_source(nullptr); }
};

TEST_F(Keyboard, KindsOfStandardInput) {
  Pipe p;
  Pty t;
  char path[] = "/tmp/korvane-keys-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(dos::posix::input_kind(p.r), InputKind::kStream);
  EXPECT_EQ(dos::posix::input_kind(t.slave), InputKind::kTerminal);
  EXPECT_EQ(dos::posix::input_kind(file), InputKind::kFile);
  EXPECT_EQ(dos::posix::input_kind(null), InputKind::kNone);
  EXPECT_EQ(dos::posix::input_kind(zero), InputKind::kStream);
  close(file);
  close(null);
  close(zero);
  EXPECT_EQ(dos::posix::input_kind(file), InputKind::kNone) << "a closed descriptor is no keyboard";
}

TEST_F(Keyboard, PipeGivesOneBytePerPollAndItsEndIsCtrlC) {
  Pipe p;
  FdKeySource source(p.r);
  dos::set_key_source(&source);
  EXPECT_EQ(dos::poll_key(), "") << "an empty pipe is no key";
  put(p.w, "a\x1b[A");
  for (const char* expected : {"a", "\x1b", "[", "A"}) EXPECT_EQ(dos::poll_key(), expected);
  EXPECT_EQ(dos::poll_key(), "");
  put(p.w, "z");
  p.close_writer();
  EXPECT_EQ(dos::poll_key(), "z");
  EXPECT_EQ(dos::poll_key(), "\x03");
  EXPECT_EQ(dos::poll_key(), "\x03");
}

TEST_F(Keyboard, FileGivesItsBytesThenCtrlC) {
  char path[] = "/tmp/korvane-keys-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  put(fd, std::string("x\0y", 3));
  lseek(fd, 0, SEEK_SET);
  FdKeySource source(fd);
  dos::set_key_source(&source);
  EXPECT_EQ(dos::poll_key(), "x");
  EXPECT_EQ(dos::poll_key(), std::string(1, '\0'));
  EXPECT_EQ(dos::poll_key(), "y");
  EXPECT_EQ(dos::poll_key(), "\x03");
  close(fd);
}

TEST_F(Keyboard, DevNullIsNoKeyboard) {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  FdKeySource source(null);
  dos::set_key_source(&source);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dos::poll_key(), "");
  const auto start = Clock::now();
  dos::wait_for_input(-1, 30);
  EXPECT_GE(seconds_since(start), 0.029);
  EXPECT_EQ(dos::poll_key(), "");
  close(null);
}

TEST_F(Keyboard, TerminalSequencesBecomeExtendedKeys) {
  Pty t;
  FdKeySource source(t.slave);
  dos::set_key_source(&source);
  struct Case { const char* typed; std::vector<std::string> keys; };
  const Case cases[] = {
      {"\x03", {"\x03"}}, {"q", {"q"}}, {"\x1bOP", {ext(59)}}, {"\x1b[A", {ext(72)}}, {"\x1b[[A", {ext(59)}},
      {"\x1b[21~", {ext(68)}}, {"\x1b[6~", {ext(81)}}, {"x\x1bOSy", {"x", ext(62), "y"}},
      {"\x1b", {"\x1b"}}, {"\x1b[99~k", {"k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    put(t.master, c.typed);
    usleep(2000);  // the pseudo-terminal hands the bytes on
    for (const std::string& k : c.keys) EXPECT_EQ(dos::poll_key(), k);
    EXPECT_EQ(dos::poll_key(), "");
  }
}

// The rest of a sequence that comes a moment after the ESC still makes the key.
TEST_F(Keyboard, SequenceSplitAcrossReads) {
  Pty t;
  FdKeySource source(t.slave);
  dos::set_key_source(&source);
  put(t.master, "\x1b[1");
  usleep(2000);
  std::thread later([&] {
    usleep(5000);
    put(t.master, ";5A");
  });
  EXPECT_EQ(dos::poll_key(), ext(72));
  later.join();
}

// A source of our own, handing on one chunk per wait, as a slow line would.
struct Script : dos::KeySource {
  std::deque<std::string> chunks;
  std::string arrived;
  bool terminal() const override { return true; }
  bool take_waiting(std::string& out) override {
    out += arrived;
    arrived.clear();
    return true;
  }
  bool wait(int, int) override {
    if (chunks.empty()) return false;
    arrived += chunks.front();
    chunks.pop_front();
    return true;
  }
};

TEST_F(Keyboard, InjectedSourceFeedsTheParser) {
  Script s;
  s.arrived = "\x1b";
  s.chunks = {"O", "P\x1b"};
  dos::set_key_source(&s);
  EXPECT_EQ(dos::poll_key(), ext(59));
  EXPECT_EQ(dos::poll_key(), "\x1b");  // the last ESC has no sequence after it
  EXPECT_EQ(dos::poll_key(), "");
}

TEST_F(Keyboard, WaitingKeyDoesNotShortenThePause) {
  Pipe p;
  FdKeySource source(p.r);
  dos::set_key_source(&source);
  put(p.w, "k");
  const auto start = Clock::now();
  dos::pause_seconds(1);
  EXPECT_GE(seconds_since(start), 17 * kTick);
  EXPECT_EQ(dos::poll_key(), "k");
}

TEST_F(Keyboard, NewKeyEndsThePauseAndStaysForThePoll) {
  Pty t;
  FdKeySource source(t.slave);
  dos::set_key_source(&source);
  std::thread typist([&] {
    usleep(100000);
    put(t.master, "\x1b[A");
  });
  const auto start = Clock::now();
  dos::pause_seconds(5);
  const double took = seconds_since(start);
  typist.join();
  EXPECT_LT(took, 4.0) << "the key did not end the pause";
  EXPECT_EQ(dos::poll_key(), ext(72));
}

TEST_F(Keyboard, EndOfAPipeEndsThePause) {
  Pipe p;
  FdKeySource source(p.r);
  dos::set_key_source(&source);
  std::thread closer([&] {
    usleep(100000);
    p.close_writer();
  });
  const auto start = Clock::now();
  dos::pause_seconds(5);
  const double took = seconds_since(start);
  closer.join();
  EXPECT_LT(took, 4.0);
  EXPECT_EQ(dos::poll_key(), "\x03");
}

TEST_F(Keyboard, PauseWithoutKeyboardLastsItsTicks) {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  FdKeySource source(null);
  dos::set_key_source(&source);
  const auto start = Clock::now();
  dos::pause_seconds(1);
  EXPECT_GE(seconds_since(start), 17 * kTick);
  dos::pause_seconds(0);
  dos::pause_seconds(-5);
  EXPECT_EQ(dos::poll_key(), "");
  close(null);
}

TEST_F(Keyboard, IdleWaitReturnsForAKeyOrTheOtherDescriptor) {
  Pipe keys, other;
  FdKeySource source(keys.r);
  dos::set_key_source(&source);
  put(other.w, "!");
  auto start = Clock::now();
  dos::wait_for_input(other.r, 5000);
  EXPECT_LT(seconds_since(start), 4.0);
  std::thread typist([&] {
    usleep(50000);
    put(keys.w, "a");
  });
  char drain;
  ASSERT_EQ(read(other.r, &drain, 1), 1);
  start = Clock::now();
  dos::wait_for_input(other.r, 5000);
  EXPECT_LT(seconds_since(start), 4.0);
  typist.join();
  EXPECT_EQ(dos::poll_key(), "a");
}

// SIGTERM ends a pause at once, and every poll after it gives Ctrl-C. Run in
// a child, since the stop cannot be taken back.
TEST_F(Keyboard, TerminationSignalEndsThePauseAndPollsGiveCtrlC) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    Pipe ready;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dos::posix::install_console_signals();
      const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
      FdKeySource source(null);
      dos::set_key_source(&source);
      if (write(ready.w, "r", 1) != 1) _exit(10);
      const auto start = Clock::now();
      dos::pause_seconds(5);
      if (seconds_since(start) > 4.0) _exit(11);
      if (dos::poll_key() != "\x03" || dos::poll_key() != "\x03") _exit(12);
      _exit(0);
    }
    char b;
    ASSERT_EQ(read(ready.r, &b, 1), 1);
    usleep(50000);
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the program";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Once SIGHUP is taken as a reload, a program with no controlling terminal
// (a service) is not stopped by it: the idle wait, which has no timeout here,
// ends for it, the reload is taken once, and no poll gives Ctrl-C.
TEST_F(Keyboard, SighupTakenAsAReloadWakesTheIdleWaitAndStopsNothing) {
  Pipe ready;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0) _exit(9);  // no controlling terminal from here on
    dos::posix::install_console_signals();
    dos::take_hangup_as_reload();
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FdKeySource source(null);
    dos::set_key_source(&source);
    if (write(ready.w, "r", 1) != 1) _exit(10);
    dos::wait_for_input(-1, -1);
    if (!dos::take_reload_request()) _exit(11);
    if (dos::take_reload_request()) _exit(12);
    if (dos::stop_pending() || dos::poll_key() == "\x03") _exit(13);
    _exit(0);
  }
  char b;
  ASSERT_EQ(read(ready.r, &b, 1), 1);
  kill(child, SIGHUP);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the idle wait did not end for the reload";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the program";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
