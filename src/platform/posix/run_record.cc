// The run record beside a batch (run_record.h): one line of fixed width,
// written in place with pwrite() at offset 0 and read back whole.
//
//   KVRUN 1 <state> <dev> <ino> <size> <mtime s> <ns> <ctime s> <ns> <at> <digest> <sum>
//
// every number as 16 hex digits, the state one of N (fresh), R (running) and
// C (complete), `sum` an FNV-1a digest of all before it: a record torn by a
// power cut, or written by anyone else, is no record.
#include "platform/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/error.h"
#include "platform/posix/beneath.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/remote.h"

namespace dos {

namespace {

using posix::HostOp;

constexpr std::string_view kHead = "KVRUN 1 ";
constexpr std::size_t kFields = 9;  // dev ino size mtime(2) ctime(2) at digest
constexpr std::size_t kLength = kHead.size() + 1 + (kFields + 1) * 17 + 1;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

void put_hex(std::string& out, std::uint64_t v) {
  char buf[18];
  std::snprintf(buf, sizeof buf, " %016llx", static_cast<unsigned long long>(v));
  out += buf;
}

// 16 hex digits at `at`, after a blank.
std::optional<std::uint64_t> hex_at(std::string_view text, std::size_t at) {
  if (text[at] != ' ') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text.substr(at + 1, 16)) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

char state_letter(RunState s) {
  switch (s) {
    case RunState::kRunning: return 'R';
    case RunState::kComplete: return 'C';
    default: return 'N';
  }
}

std::optional<RunState> state_of_letter(char c) {
  if (c == 'N') return RunState::kFresh;
  if (c == 'R') return RunState::kRunning;
  if (c == 'C') return RunState::kComplete;
  return std::nullopt;
}

std::uint64_t as_u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::int64_t as_i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// The place of the record beside `batch`.
host::Place record_place(const host::Place& batch) {
  return batch.parent().child(RunRecord::name_beside(batch.name()));
}

// True when the file `st` describes can be a record of ours: a regular
// file of our own with no other name, so that nothing a client of the share
// links or plants under the record's name is ever written through.
bool ours_alone(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// The record's file, opened for reading and writing in the batch's folder,
// its name never followed as a link; -1 with errno. Only a file ours_alone()
// is a record: for korvane (`create`) anything else under the name is taken
// away (a folder cannot be: EISDIR) and a new file made; for the
// interpreter it is none (ENOENT).
int open_record(const host::Place& batch, bool create) {
  if (host::remote_drive(batch.drive)) {  // remote side: records are kept in host folders only
    errno = EOPNOTSUPP;
    return -1;
  }
  const posix::Fd dir(posix::open_parent(batch));
  if (!dir) return -1;
  const std::string name = RunRecord::name_beside(batch.name());
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  posix::Fd fd(::openat(dir.fd, name.c_str(), flags | (create ? O_CREAT : 0), 0600));
  struct stat st {};
  if (fd && ::fstat(fd.fd, &st) != 0) return -1;
  if (fd && ours_alone(st)) return fd.release();
  if (!create) {
    if (fd) errno = ENOENT;
    return -1;
  }
  if (!fd && errno != ELOOP && errno != ENXIO) return -1;
  if (::unlinkat(dir.fd, name.c_str(), 0) != 0) return -1;
  return ::openat(dir.fd, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
}

}  // namespace

// What a record holds, as its one line.
struct RecordText {
  static std::string encode(const RunRecord::Request& r, const RunProgress& p);
  static bool decode(std::string_view text, RunRecord::Request& r, RunProgress& p);
};

std::string RecordText::encode(const RunRecord::Request& r, const RunProgress& p) {
  std::string out(kHead);
  out += state_letter(p.state);
  for (const std::uint64_t v : {r.dev, r.ino, r.size, as_u64(r.mtime_sec), as_u64(r.mtime_nsec), as_u64(r.ctime_sec),
                                as_u64(r.ctime_nsec), p.resume_at, p.digest})
    put_hex(out, v);
  put_hex(out, fnv1a(out));
  out += '\n';
  return out;
}

bool RecordText::decode(std::string_view text, RunRecord::Request& r, RunProgress& p) {
  if (text.size() != kLength || text.substr(0, kHead.size()) != kHead || text.back() != '\n') return false;
  const std::optional<RunState> state = state_of_letter(text[kHead.size()]);
  std::uint64_t v[kFields + 1];
  for (std::size_t i = 0; i <= kFields; ++i) {
    const std::optional<std::uint64_t> got = hex_at(text, kHead.size() + 1 + i * 17);
    if (!got) return false;
    v[i] = *got;
  }
  if (!state || v[kFields] != fnv1a(text.substr(0, kLength - 18))) return false;
  r = RunRecord::Request{v[0], v[1], v[2], as_i64(v[3]), as_i64(v[4]), as_i64(v[5]), as_i64(v[6])};
  p = RunProgress{*state, v[7], v[8]};
  return true;
}

namespace {

// Reads the record at `fd` whole: true when it is one.
bool read_record(int fd, RunRecord::Request& r, RunProgress& p) {
  char buf[kLength + 1];
  ssize_t n;
  do n = ::pread(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  return n > 0 && RecordText::decode(std::string_view(buf, static_cast<std::size_t>(n)), r, p);
}

// Puts the record's one block on the disk and waits until the disk has it,
// without a flush of the disk's own cache: the next flush on the disk (the
// next command's, which comes before any later word of the record) makes it
// stable, so that a record costs no flush of its own. The block is the
// file's already and its size stays, so no metadata is due. Where the
// file system cannot do that, the record is flushed.
// With `wait` false the write is only started: whoever must know it is on
// the disk waits for it later (RunRecord::wait_written()).
void write_through(int fd, std::size_t length, bool wait = true) {
  const unsigned kFlags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                               : SYNC_FILE_RANGE_WRITE;
  int r;
  do r = ::sync_file_range(fd, 0, static_cast<off_t>(length), kFlags);
  while (r != 0 && errno == EINTR);
  if (r == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ESPIPE)
    posix::raise_errno(HostOp::kWrite, errno);
  host::flush_data(fd);
}

}  // namespace

std::string RunRecord::name_beside(std::string_view batch_name) { return std::string(batch_name) + ".run"; }

RunRecord RunRecord::for_request(const host::Place& batch, const host::Status& request) {
  const int fd = open_record(batch, true);
  if (fd < 0) posix::raise_errno(HostOp::kMake, errno);
  const Request wanted{request.id.dev,   request.id.ino,    request.size,      request.mtime.sec,
                       request.mtime.nsec, request.ctime.sec, request.ctime.nsec};
  Request had;
  RunProgress progress;
  if (read_record(fd, had, progress) && had == wanted) return RunRecord(fd, wanted, progress);
  RunRecord fresh(fd, wanted, RunProgress{});
  // Nothing of it has run: a fresh record lost in a power cut is the same as
  // none, so it is not flushed.
  fresh.write(false);
  // Only a longer file left under the name is cut: a cut to the length the
  // file has already waits for its data on some file systems (0.1 ms on xfs).
  struct stat st {};
  if (::fstat(fd, &st) != 0) posix::raise_errno(HostOp::kWrite, errno);
  if (st.st_size > static_cast<off_t>(kLength) && ::ftruncate(fd, static_cast<off_t>(kLength)) != 0)
    posix::raise_errno(HostOp::kWrite, errno);
  return fresh;
}

std::optional<RunRecord> RunRecord::existing(const host::Place& batch) {
  const int fd = open_record(batch, false);
  if (fd < 0) return std::nullopt;
  Request r;
  RunProgress p;
  if (!read_record(fd, r, p)) {
    posix::close_reading(fd);
    return std::nullopt;
  }
  return RunRecord(fd, r, p);
}

void RunRecord::remove(const host::Place& batch) {
  try {
    host::remove_file(record_place(batch));
  } catch (const DosError&) {
    // Gone already, or not ours to remove: a record of another request is
    // replaced when its name is used again.
  }
}

RunRecord::RunRecord(RunRecord&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), request_(other.request_), progress_(other.progress_) {}

RunRecord& RunRecord::operator=(RunRecord&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    request_ = other.request_;
    progress_ = other.progress_;
  }
  return *this;
}

// What the record says that matters was flushed when it was said; a fresh
// record lost is none.
RunRecord::~RunRecord() {
  if (fd_ >= 0) (void)::close(fd_);
}

void RunRecord::reread() {
  Request r;
  RunProgress p;
  if (read_record(fd_, r, p) && r == request_) progress_ = p;
}

void RunRecord::begin(std::uint64_t at, std::uint64_t digest) {
  progress_ = RunProgress{RunState::kRunning, at, digest};
  // Where a run begins says nothing new of what is done: no flush.
  write(false);
}

void RunRecord::advance(std::uint64_t at, std::uint64_t digest) {
  progress_ = RunProgress{RunState::kRunning, at, digest};
  write(true);
}

void RunRecord::complete() {
  progress_.state = RunState::kComplete;
  write(true, false);
}

void RunRecord::wait_written() { write_through(fd_, kLength); }

void RunRecord::make_stable() { host::flush_data(fd_); }

void RunRecord::write(bool flush, bool wait) {
  const std::string text = RecordText::encode(request_, progress_);
  ssize_t n;
  do n = ::pwrite(fd_, text.data(), text.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) posix::raise_errno(HostOp::kWrite, errno);
  if (static_cast<std::size_t>(n) != text.size()) raise(err::kDiskFull);
  if (flush) write_through(fd_, text.size(), wait);
}

}  // namespace dos
