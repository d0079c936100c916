// posix/passing.h: messages with descriptors on a Unix socket (SCM_RIGHTS).
//
// send_with() sends one message of `size` bytes with `count` descriptors
// (the receiver gets its own of each); the bytes sent, or -1 with errno.
// receive_with() takes one message of at most `size` bytes (a longer packet
// is cut, and its true length returned: MSG_TRUNC) and appends the
// descriptors that came with it, close-on-exec, to `fds`; *cut is set when
// some did not fit (the receiver's limit, or more than kMostPassed were sent).
// receive_alone() takes a message that has no use for descriptors and closes
// any that came with it. All retry EINTR; none raises SIGPIPE.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace dos::posix {

// Descriptors in one message, at most: the hand-over passes two.
inline constexpr std::size_t kMostPassed = 2;

inline ssize_t send_with(int sock, const void* data, std::size_t size, const int* fds, std::size_t count) {
  iovec iov{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassed)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (count > kMostPassed) {
    errno = EINVAL;
    return -1;
  }
  if (count > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  ssize_t n;
  do n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

inline ssize_t receive_with(int sock, void* data, std::size_t size, int flags, std::vector<int>& fds, bool* cut) {
  iovec iov{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassed)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(sock, &msg, flags | MSG_CMSG_CLOEXEC | MSG_TRUNC);
  while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  if (cut != nullptr) *cut = (msg.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  return n;
}

// A message that comes alone: received as by receive_with(), and any
// descriptor sent with it closed at once.
inline ssize_t receive_alone(int sock, void* data, std::size_t size, int flags) {
  std::vector<int> fds;
  const ssize_t n = receive_with(sock, data, size, flags, fds, nullptr);
  for (int fd : fds) (void)::close(fd);  // never ours to use: nothing was written through it
  return n;
}

}  // namespace dos::posix
