// flipper_proc.h: tests/support/flipper started beside a test, as a client
// of the share that swaps two names over and over (renameat2 RENAME_EXCHANGE),
// and ended again by its pid.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace flip {

class Flipper {
 public:
  Flipper(const std::filesystem::path& folder, const std::string& a, const std::string& b) {
    const char* dir = std::getenv("KORVANE_TEST_BIN_DIR");
    const std::string bin = std::string(dir ? dir : ".") + "/flipper";
    std::vector<std::string> args = {bin, folder.string(), a, b};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
  }
  ~Flipper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Flipper(const Flipper&) = delete;
  Flipper& operator=(const Flipper&) = delete;

  // True once the flipper says it is swapping.
  bool ready() { return read_until("ready\n", 5000); }

  // Holds it still (SIGSTOP, seen stopped), so that the names stay as they
  // are while the test looks; go_on() lets it swap again.
  void hold() {
    if (pid_ <= 0) return;
    kill(pid_, SIGSTOP);
    for (int i = 0; i < 500 && !stopped(); ++i) usleep(10000);
  }
  void go_on() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  // Ends it (SIGTERM to its pid) and returns the number of swaps it made.
  unsigned long stop() {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGTERM);
    if (!read_until("\n", 5000, got_.find("ready\n") + 6)) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    unsigned long flips = 0;
    const auto at = got_.find("flips ");
    if (at != std::string::npos) flips = std::stoul(got_.substr(at + 6));
    return flips;
  }

 private:
  // True once its state in /proc is T (stopped).
  bool stopped() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "T") == 0;
  }

  // Reads the flipper's output until `want` appears at or after `from`.
  bool read_until(const std::string& want, int timeout_ms, std::size_t from = 0) {
    while (got_.find(want, from) == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string got_;
};

}  // namespace flip
