#include "platform/handover.h"

#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/descriptor.h"

namespace dos {

int hand_over(int cue, std::string_view line) {
  std::string message(line);
  message += '\n';
  // One line of at most a few hundred bytes: a stream socket takes it whole
  // in one call, or fails.
  ssize_t n;
  do n = ::send(cue, message.data(), message.size(), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) != message.size()) return EPIPE;
  // The end of the stream tells the interpreter the line is whole; a failed
  // shutdown leaves that to our close.
  (void)::shutdown(cue, SHUT_WR);
  return 0;
}

namespace {

constexpr std::size_t kWarmHeap = 96 * 1024;

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#define MADV_POPULATE_WRITE 23
#endif

// Maps in every page of this program's own image now, while there is time:
// the first touch of each page of code and data would otherwise be paid
// between the hand-over and the batch's first line. A kernel without the
// call (before 5.14) refuses it, and the pages come in at first touch as ever.
void map_in_own_image() {
  (void)dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) -> int {
        const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
          const std::uintptr_t from = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
          const std::uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
          void* at = reinterpret_cast<void*>(from);
          // A writable segment whose head the loader made read-only after
          // its relocations refuses to be written in; it is read in then.
          if ((ph.p_flags & PF_W) && ::madvise(at, to - from, MADV_POPULATE_WRITE) == 0) continue;
          (void)::madvise(at, to - from, MADV_POPULATE_READ);
        }
        return 1;  // the program itself comes first; what follows is not ours
      },
      nullptr);
}

}  // namespace

bool started_ahead() {
  const char* v = std::getenv(kStandbyVariable);
  return v != nullptr && v == std::to_string(kStandbyDescriptor);
}

std::optional<std::string> await_handover(std::size_t longest) {
  // Named while it waits, so that an operator's process list tells the
  // interpreter held in reserve from the one at work. Names of at most 15
  // bytes and a buffer of 16: these calls cannot fail.
  char own_name[16] = {};
  (void)::prctl(PR_GET_NAME, own_name, 0, 0, 0);
  (void)::prctl(PR_SET_NAME, kStandbyName, 0, 0, 0);
  map_in_own_image();
  // The same for the first stretch of the heap: memory given back to the
  // allocator below its trim threshold stays mapped for the run.
  if (void* warm = std::malloc(kWarmHeap)) {
    std::memset(warm, 0, kWarmHeap);
    std::free(warm);
  }
  std::string got;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(kStandbyDescriptor, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the stream, or a socket that failed: no more will come
    got.append(buf, static_cast<std::size_t>(n));
    if (got.size() > longest + 1) break;
  }
  posix::close_reading(kStandbyDescriptor);
  (void)::unsetenv(kStandbyVariable);  // a valid name: cannot fail
  (void)::prctl(PR_SET_NAME, own_name, 0, 0, 0);
  // From here on the line is a batch's: Ctrl-C and Ctrl-\ are its own.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  (void)sigemptyset(&dfl.sa_mask);  // fixed, valid signals: these calls cannot fail
  (void)sigaction(SIGINT, &dfl, nullptr);
  (void)sigaction(SIGQUIT, &dfl, nullptr);
  if (got.empty() || got.back() != '\n' || got.size() > longest + 1) return std::nullopt;
  got.pop_back();
  if (got.find('\n') != std::string::npos) return std::nullopt;
  return got;
}

}  // namespace dos
