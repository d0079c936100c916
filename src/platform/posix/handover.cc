#include "platform/handover.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/remote.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/passing.h"

namespace dos {

int hand_over(int cue, std::string_view line, int held) {
  std::string message(line);
  message += '\n';
  // One packet of at most a few hundred bytes: it goes whole or not at all.
  const ssize_t n = posix::send_with(cue, message.data(), message.size(), held >= 0 ? &held : nullptr, held >= 0 ? 1 : 0);
  if (n < 0) return errno;
  return static_cast<std::size_t>(n) == message.size() ? 0 : EPIPE;
}

std::optional<Successor> successor_of(int cue, bool wait) {
  std::int32_t pid = 0;
  std::vector<int> fds;
  bool cut = false;
  const ssize_t n = posix::receive_with(cue, &pid, sizeof pid, wait ? 0 : MSG_DONTWAIT, fds, &cut);
  if (n <= 0) return std::nullopt;
  if (n != static_cast<ssize_t>(sizeof pid) || pid <= 0 || fds.size() != 2 || cut) {
    // Nothing we can use: one that cannot be told to end is none of ours.
    for (int fd : fds) posix::close_reading(fd);
    return Successor{};
  }
  return Successor{pid, fds[0], fds[1]};
}

std::optional<int> reported_end(int cue) {
  std::int32_t said[2] = {0, 0};
  const ssize_t n = posix::receive_alone(cue, said, sizeof said, 0);
  if (n != static_cast<ssize_t>(sizeof said) || said[0] != kEndTag || said[1] < 0 || said[1] > 255)
    return std::nullopt;
  return said[1];
}

namespace {

constexpr std::size_t kWarmHeap = 96 * 1024;

// The socket the end of the run is told on, once the line has come; -1 before.
int g_said_end_on = -1;
// What came with the line for the run to hold until it ends (the request's
// claim); -1 when nothing did.
int g_run_holds = -1;
// korvane, whose end is ours.
pid_t g_korvane = 0;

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

// The kernel maps the pages of a file around the one a read fault asks for
// (16 pages, 64 KiB, by default): one read in each such stretch maps it all.
constexpr std::uintptr_t kFaultAround = 64 * 1024;

// One read of the byte at `at`, for its page to be mapped in: a read of the
// program's image, not of any object in it, so a sanitizer's checks of
// objects (a global's guard bytes) are kept off it.
__attribute__((no_sanitize("address"))) void touch(std::uintptr_t at) {
  (void)*reinterpret_cast<const volatile char*>(at);
}

// A copy's own image: its writable segments came with the copy (their pages
// shared until written, written ones copied when the run writes them), but
// the pages of its code and read-only data did not, and are mapped in here by
// one read in each stretch the kernel maps around a fault. Asking for each
// page (MADV_POPULATE_READ) cost some 0.2 ms of processor time a copy, a
// third of the processor time of a request on tmpfs.
void map_in_copy_image() {
  (void)dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) -> int {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || ph.p_memsz == 0 || (ph.p_flags & PF_W)) continue;
          const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
          const std::uintptr_t to = from + ph.p_filesz;
          for (std::uintptr_t at = from; at < to; at += kFaultAround) touch(at);
          if (to > from) touch(to - 1);
        }
        return 1;  // the program itself comes first; what follows is not ours
      },
      nullptr);
}

// Touches now what the run would touch first: this program's pages, and the
// first stretch of the heap (memory given back to the allocator below its
// trim threshold stays mapped for the run).
void warm_up(bool copy = false) {
  if (copy) map_in_copy_image();
  else map_in_own_image();
  if (void* warm = std::malloc(kWarmHeap)) {
    std::memset(warm, 0, kWarmHeap);
    std::free(warm);
  }
}

// A copy of this process whose parent is ours (korvane's), as fork() makes
// one otherwise: the same memory, copied on write, the same descriptors.
// This process has one thread, so no lock of the C library can be held by
// another one at the copy. The C library of the copy keeps this process's
// thread id as its main thread's (only its own fork() sets it anew): nothing
// but a pthread call aimed at the main thread by its id would use it, and
// the kernel refuses a signal to a thread of another process.
pid_t copy_for_parent() {
  return static_cast<pid_t>(::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// Where an interpreter waiting stands.
struct Waiting {
  int promoted_by = -1;  // while the one that made us still waits: our end of the pipe between us
  int lets_go = -1;      // once we made our copy: our end of the pipe between us
  bool turn = true;      // ours is the next line: our copy is made now
  bool made = false;     // our copy is made (or could not be)
};

void tell(std::int32_t pid, const int* fds, std::size_t count) {
  // Untold, korvane sees none; the copy ends once our socket has (its own
  // socket's other end goes with this one's).
  (void)posix::send_with(kStandbyDescriptor, &pid, sizeof pid, fds, count);
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) posix::close_reading(fd);  // none was written through here
}

// A copy is made with no word of korvane's end: it asks for one (the kernel
// ends it when korvane ends), and ends now when korvane has gone already, its
// parent then being another.
void end_with_korvane() {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != g_korvane) ::_exit(0);
}

// Makes the interpreter that will run the next line and tells korvane of it.
// Returns true in the copy, which then waits in its turn.
bool make_successor(Waiting& w) {
  w.made = true;
  int sock[2] = {-1, -1}, out[2] = {-1, -1}, turn[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sock) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(turn, O_CLOEXEC) != 0) {
    close_all({sock[0], sock[1], out[0], out[1], turn[0], turn[1]});
    tell(0, nullptr, 0);
    return false;
  }
  const pid_t copy = copy_for_parent();
  if (copy == 0) {
    end_with_korvane();
    // The copy: its own socket, output and turn; what came for the line of
    // the one that made it is not its own.
    if (::dup2(sock[1], kStandbyDescriptor) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0) ::_exit(0);
    close_all({sock[0], sock[1], out[0], out[1], turn[1], w.promoted_by, w.lets_go, std::exchange(g_run_holds, -1)});
    w = Waiting{turn[0], -1, false, false};
    warm_up(true);  // the copy's page tables for its code begin empty, and its pages are shared until written
    return true;
  }
  close_all({sock[1], out[1], turn[0]});
  if (copy < 0) {
    close_all({sock[0], out[0], turn[1]});
    tell(0, nullptr, 0);
    return false;
  }
  w.lets_go = turn[1];
  const int fds[2] = {sock[0], out[0]};
  tell(copy, fds, 2);
  close_all({sock[0], out[0]});
  return false;
}

// The line of a message of korvane's; nullopt once the stream has ended (or
// failed), or for a message that is no line of at most `longest` bytes.
std::optional<std::string> next_line(std::size_t longest) {
  std::string buf(longest + 2, '\0');  // room to tell a line too long
  std::vector<int> fds;
  bool cut = false;
  const ssize_t n = posix::receive_with(kStandbyDescriptor, buf.data(), buf.size(), 0, fds, &cut);
  std::optional<std::string> line;
  if (n > 0 && static_cast<std::size_t>(n) <= longest + 1 && fds.size() <= 1 && !cut) {
    buf.resize(static_cast<std::size_t>(n));
    if (buf.back() == '\n' && buf.find('\n') == buf.size() - 1) line = buf.substr(0, buf.size() - 1);
  }
  // The run's descriptor is kept until the run ends; with no line, nothing is.
  if (line && !fds.empty()) g_run_holds = fds[0];
  else
    for (int fd : fds) posix::close_reading(fd);
  return line;
}

}  // namespace

bool started_ahead() {
  const char* v = std::getenv(kStandbyVariable);
  return v != nullptr && v == std::to_string(kStandbyDescriptor);
}

std::optional<std::string> await_handover(std::size_t longest) {
  // Named while it waits, so that an operator's process list tells the
  // interpreters held in reserve from the one at work. Names of at most 15
  // bytes and a buffer of 16: these calls cannot fail.
  char own_name[16] = {};
  (void)::prctl(PR_GET_NAME, own_name, 0, 0, 0);
  (void)::prctl(PR_SET_NAME, kStandbyName, 0, 0, 0);
  g_korvane = ::getppid();
  warm_up();
  Waiting w;  // the first is started by korvane: its turn is now
  std::optional<std::string> line;
  bool connected = false;
  for (;;) {
    if (w.turn && !w.made && make_successor(w)) continue;
    // Remote side: the logon to the servers of SMB drives is made while we
    // wait, once our copy is made (a copy must share no connection with us).
    if (w.made && !connected) {
      connected = true;
      host::connect_remote_drives();
    }
    pollfd p[2] = {{kStandbyDescriptor, POLLIN, 0}, {w.promoted_by, POLLIN, 0}};
    if (::poll(p, w.promoted_by >= 0 ? 2 : 1, -1) < 0) continue;  // EINTR: nothing else can fail here
    if (w.promoted_by >= 0 && p[1].revents != 0) {
      // The one before us took its line (it says so with a byte), or went
      // without one (dismissed, or killed): then ours is no turn of its own,
      // and a copy is made only for a line that comes to us after all.
      char said = 0;
      w.turn = ::read(w.promoted_by, &said, 1) == 1;
      posix::close_reading(std::exchange(w.promoted_by, -1));
      continue;
    }
    if (p[0].revents == 0) continue;
    line = next_line(longest);
    if (line && !w.made && make_successor(w)) {
      line.reset();  // the copy waits for a line of its own
      continue;
    }
    break;
  }
  // Our copy's turn comes with our line.
  if (w.lets_go >= 0) {
    if (line) {
      ssize_t n;
      do n = ::write(w.lets_go, "!", 1);
      while (n < 0 && errno == EINTR);
    }
    // A pipe's end: what was written is the reader's already.
    (void)::close(w.lets_go);
  }
  close_all({w.promoted_by});
  // The socket stays for the word that the run has ended (end_handed_run),
  // off descriptor 3: that one is the run's, as in any interpreter. Without
  // a descriptor to spare, korvane sees the socket end and waits for the
  // process instead.
  if (line) g_said_end_on = ::fcntl(kStandbyDescriptor, F_DUPFD_CLOEXEC, kStandbyDescriptor + 1);
  close_all({kStandbyDescriptor});
  if (!line) return std::nullopt;
  (void)::unsetenv(kStandbyVariable);  // a valid name: cannot fail
  (void)::prctl(PR_SET_NAME, own_name, 0, 0, 0);
  // From here on the line is a batch's: Ctrl-C and Ctrl-\ are its own.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  (void)sigemptyset(&dfl.sa_mask);  // fixed, valid signals: these calls cannot fail
  (void)sigaction(SIGINT, &dfl, nullptr);
  (void)sigaction(SIGQUIT, &dfl, nullptr);
  return line;
}

void end_handed_run(int status) {
  const std::int32_t said[2] = {kEndTag, static_cast<std::int32_t>(status & 0xff)};
  // Unheard (korvane gone), the end is the same: korvane, if there, reads
  // the end of the output and the exit status instead.
  if (g_said_end_on >= 0) (void)posix::send_with(g_said_end_on, said, sizeof said, nullptr, 0);
  ::_exit(status);
}

}  // namespace dos
