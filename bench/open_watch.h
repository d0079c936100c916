// open_watch.h: the moments at which files are opened, for the pickup
// benchmarks, seen by an inotify watch read by a thread of its own.
//
// Watching a folder gives the opens of its entries, by name; watching a file
// gives its opens, and an exec of a program is an open of its file (the
// kernel reports it at the start of execve). Each watch has its own inotify
// instance and its own reader, so that two kinds of event close together are
// each stamped when they happen, not when the other one's reader wakes.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

inline long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct OpenEvent {
  std::string name;  // empty for a watch on a file
  std::uint32_t mask = 0;
  long long at = 0;
};

class OpenWatch {
 public:
  // Watches `path` for opens (and, with `mask`, more events).
  explicit OpenWatch(const std::filesystem::path& path, std::uint32_t mask = IN_OPEN)
      : fd_(inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), mask) >= 0 && pipe(stop_) == 0)
      reader_ = std::thread([this] { read_events(); });
  }
  ~OpenWatch() {
    if (reader_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      reader_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool watching() const { return reader_.joinable(); }

  // Every event so far, in the order of their arrival.
  std::vector<OpenEvent> events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }

 private:
  void read_events() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[0].revents != 0) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        const long long t = now_ns();
        std::lock_guard<std::mutex> g(lock_);
        for (ssize_t at = 0; n > 0 && at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          events_.push_back(OpenEvent{e->len > 0 ? std::string(e->name) : std::string(), e->mask, t});
        }
        continue;
      }
      if (p[1].revents != 0) return;
    }
  }

  int fd_;
  int stop_[2] = {-1, -1};
  std::mutex lock_;
  std::vector<OpenEvent> events_;
  std::thread reader_;
};

// The first open of `name` after it was written and closed (the reader's
// open, not the writer's), 0 when there is none.
inline long long first_open_after_write(const std::vector<OpenEvent>& events, const std::string& name) {
  bool written = false;
  for (const OpenEvent& e : events) {
    if (e.name != name) continue;
    if (e.mask & IN_CLOSE_WRITE) written = true;
    else if ((e.mask & IN_OPEN) && written) return e.at;
  }
  return 0;
}

// The first event of a file watch within (after, before), 0 when none.
inline long long first_between(const std::vector<OpenEvent>& events, long long after, long long before) {
  for (const OpenEvent& e : events)
    if (e.at > after && e.at <= before) return e.at;
  return 0;
}

struct Figures {
  double median_ms = 0, p99_ms = 0;
};

inline Figures figures(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) {
    return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]) / 1e6;
  };
  return {at(0.5), at(0.99)};
}

}  // namespace bench
