// access_gate.h: holds the first read of a file by another process until
// the test lets it go, so that a test meets a copy at the moment it has
// begun (its destination made, its source open, its data not yet written)
// without hoping for the copy to be slow enough to be seen.
//
// It is a fanotify permission mark (FAN_ACCESS_PERM) on the file: the kernel
// asks the gate before each read of it (copy_file_range and sendfile
// included) and the reader waits, in the kernel, for the answer. The first
// read by a process other than ours is held; every other is let through at
// once. release() lets the held one go; the destructor lets everything go.
// hold_next() lets the held one go and sets the gate again for the next
// first read of another process (the one let go reads on freely), so that a
// test can meet copy after copy at that moment.
// Needs CAP_SYS_ADMIN and a kernel with permission events: usable() says
// whether the gate is set.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace reliab {

class AccessGate {
 public:
  explicit AccessGate(const std::filesystem::path& file) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) {
      why_ = "fanotify_init: " + std::string(strerror(errno));
      return;
    }
    if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
      why_ = "fanotify_mark: " + std::string(strerror(errno));
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~AccessGate() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    release();
    if (fd_ >= 0) close(fd_);
  }
  AccessGate(const AccessGate&) = delete;
  AccessGate& operator=(const AccessGate&) = delete;

  bool usable() const { return fd_ >= 0; }
  const std::string& why_not() const { return why_; }

  // The pid whose read was held, 0 until one was.
  pid_t held() const { return held_pid_; }

  // Lets the held read go (and every later one).
  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    if (held_fd_ >= 0) answer(held_fd_, FAN_ALLOW);
    held_fd_ = -1;
  }

  // Lets the held read go, and holds the next first read of a process other
  // than ours and the one last held: held() is 0 until that one comes.
  void hold_next() {
    std::lock_guard<std::mutex> hold(lock_);
    if (held_fd_ >= 0) answer(held_fd_, FAN_ALLOW);
    held_fd_ = -1;
    passed_pid_ = held_pid_.load();
    held_pid_ = 0;
    open_ = false;
  }

 private:
  void answer(int event_fd, std::uint32_t verdict) {
    fanotify_response r{event_fd, verdict};
    (void)!write(fd_, &r, sizeof r);
    close(event_fd);
  }

  void serve() {
    alignas(fanotify_event_metadata) char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t left = n; FAN_EVENT_OK(m, left); m = FAN_EVENT_NEXT(m, left)) {
        if (m->fd < 0) continue;
        std::lock_guard<std::mutex> hold(lock_);
        if (!open_ && held_fd_ < 0 && m->pid != getpid() && m->pid != passed_pid_) {
          held_fd_ = m->fd;
          held_pid_ = m->pid;
          continue;
        }
        answer(m->fd, FAN_ALLOW);
      }
    }
  }

  int fd_ = -1;
  std::string why_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  bool open_ = false;   // released: everything goes through
  int held_fd_ = -1;    // the event of the read held
  std::atomic<pid_t> held_pid_{0};
  pid_t passed_pid_ = 0;  // the one held last, let go on by hold_next()
};

}  // namespace reliab
