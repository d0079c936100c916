// The keyboard on Linux: the key queue over a KeySource, the poll, the pause,
// the idle wait and the beep.
#include "platform/posix/keyboard.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/console.h"
#include "platform/keys.h"
#include "platform/pause.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

namespace dos {

namespace posix {

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxTake = 65536;  // per call, so a flood cannot hold the loop

bool is_dev_null(const struct stat& st) {
  struct stat null_st {};
  return S_ISCHR(st.st_mode) && stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) && st.st_rdev == null_st.st_rdev;
}

}  // namespace

InputKind input_kind(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || is_dev_null(st)) return InputKind::kNone;
  if (is_terminal(fd)) return InputKind::kTerminal;
  if (S_ISREG(st.st_mode)) return InputKind::kFile;
  return InputKind::kStream;
}

// One read(); false at the end of the input (or an error that ends it).
bool FdKeySource::read_once(std::string& out) {
  char buf[kReadChunk];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  ended_ = true;
  return false;
}

bool FdKeySource::take_waiting(std::string& out) {
  if (kind_ == InputKind::kNone) return true;
  if (ended_) return false;
  if (kind_ == InputKind::kFile) return read_once(out);
  const std::size_t start = out.size();
  while (out.size() - start < kMaxTake) {
    struct pollfd p {fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (p.revents & POLLNVAL) {
      ended_ = true;
      return false;
    }
    const std::size_t before = out.size();
    if (!read_once(out)) return false;
    if (out.size() == before) return true;
  }
  return true;
}

bool FdKeySource::wait(int timeout_ms, int also) {
  struct pollfd fds[4];
  nfds_t n = 0;
  const int wake = wake_fd();
  if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
  // A reload asked for cuts the wait short once; its flag stays for the poll.
  const int reload = reload_wake_fd();
  const nfds_t reload_at = n;
  if (reload >= 0) fds[n++] = {reload, POLLIN, 0};
  const nfds_t first_input = n;
  // A file has nothing new to wait for; it is all waiting already.
  if ((kind_ == InputKind::kTerminal || kind_ == InputKind::kStream) && !ended_) fds[n++] = {fd_, POLLIN, 0};
  if (also >= 0) fds[n++] = {also, POLLIN, 0};
  if (poll(fds, n, timeout_ms < 0 ? -1 : timeout_ms) <= 0) return false;
  if (wake >= 0 && fds[0].revents) return false;
  if (reload >= 0 && fds[reload_at].revents) {
    drain_reload_wake();
    return false;
  }
  for (nfds_t i = first_input; i < n; ++i) {
    if (fds[i].revents) return true;
  }
  return false;
}

}  // namespace posix

namespace {

constexpr int kEscapeWaitMs = 25;
const Text kCtrlC = "\x03";

std::int64_t now_ns() {
  struct timespec ts {};
  (void)clock_gettime(CLOCK_MONOTONIC, &ts);  // cannot fail: Linux always has this clock
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int ms_until(std::int64_t deadline) {
  const std::int64_t left = deadline - now_ns();
  return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

// The keyboard buffer: bytes taken from the source and not yet polled.
class Keyboard {
 public:
  void use(KeySource* source) {
    source_ = source;
    queue_.clear();
    ended_ = false;
  }

  Text poll();
  bool stop_pending();
  void pause(int seconds);
  void wait_for_input(int also, int timeout_ms);

 private:
  KeySource& source();
  void refill() {
    if (!ended_ && !source().take_waiting(queue_)) ended_ = true;
  }
  Text take_byte() {
    Text k(1, queue_[0]);
    queue_.erase(0, 1);
    return k;
  }
  // An unfinished escape sequence: wait a moment for its rest.
  void wait_for_sequence();

  KeySource* source_ = nullptr;
  std::string queue_;
  bool ended_ = false;
};

Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

KeySource& Keyboard::source() {
  static posix::FdKeySource standard_input(STDIN_FILENO);
  if (!source_) source_ = &standard_input;
  return *source_;
}

Text Keyboard::poll() {
  if (posix::stop_requested()) return kCtrlC;
  while (true) {
    if (queue_.empty()) refill();
    if (queue_.empty()) return ended_ ? kCtrlC : Text();
    if (!source().terminal()) return take_byte();
    KeyParse p = parse_key(queue_, !ended_);
    if (p.status == KeyParse::kIncomplete) {
      wait_for_sequence();
      p = parse_key(queue_, false);
    }
    queue_.erase(0, p.used);
    if (p.status == KeyParse::kKey) return p.key;
  }
}

bool Keyboard::stop_pending() {
  if (posix::stop_requested()) return true;
  // Only a terminal's bytes are keys typed: a file or pipe is read a byte per
  // poll, in its order.
  if (!source().terminal()) return false;
  refill();
  if (queue_.find(kCtrlC) == std::string::npos) return false;
  posix::request_stop();
  return true;
}

void Keyboard::wait_for_sequence() {
  const std::int64_t deadline = now_ns() + kEscapeWaitMs * 1'000'000LL;
  while (!ended_ && !posix::stop_requested()) {
    const int ms = ms_until(deadline);
    if (ms == 0) return;
    if (source().wait(ms, -1)) refill();
    if (parse_key(queue_, true).status != KeyParse::kIncomplete) return;
  }
}

void Keyboard::pause(int seconds) {
  const int ticks = pause_ticks(seconds);
  if (ticks < 1) return;
  const std::int64_t end = pause_end(now_ns(), ticks);
  refill();  // what waits already stays for the poll and does not end the pause
  const std::size_t waiting = queue_.size();
  const bool was_ended = ended_;
  while (!posix::stop_requested()) {
    const int ms = ms_until(end);
    if (ms == 0) return;
    if (!source().wait(ms, -1)) continue;
    refill();
    if (queue_.size() > waiting || ended_ != was_ended) return;
  }
}

void Keyboard::wait_for_input(int also, int timeout_ms) {
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(timeout_ms < 0 ? 0 : timeout_ms) * 1'000'000;
  while (!posix::stop_requested() && !posix::reload_requested()) {
    refill();
    if (!queue_.empty() || ended_) return;
    const int ms = timeout_ms < 0 ? -1 : ms_until(deadline);
    if (ms == 0) return;
    if (source().wait(ms, also)) return;
    present();  // a signal cut the wait short: draw a new size, then wait on
  }
}

}  // namespace

Text poll_key() {
  present();
  return keyboard().poll();
}

bool stop_pending() { return keyboard().stop_pending(); }

void pause_seconds(int seconds) {
  present();
  keyboard().pause(seconds);
}

void wait_for_input(int also, int timeout_ms) {
  present();
  keyboard().wait_for_input(also, timeout_ms);
}

void beep() {
  present();
  // A beep that the terminal does not take is only a beep lost.
  if (stdout_is_terminal()) {
    (void)posix::write_all(STDOUT_FILENO, "\a");
  } else if (posix::is_terminal(STDERR_FILENO)) {
    (void)posix::write_all(STDERR_FILENO, "\a");
  }
}

void set_key_source(KeySource* source) { keyboard().use(source); }

void take_hangup_as_reload() { posix::hangup_reloads(); }

bool take_reload_request() { return posix::take_reload(); }

}  // namespace dos
