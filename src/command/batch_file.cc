#include "command/batch_file.h"

#include <algorithm>
#include <vector>

#include "platform/error.h"
#include "platform/lines.h"

namespace cmd {

namespace {

constexpr char kCtrlZ = 26;
// The first read of a line takes a DOS sector's worth; a line that goes on
// is read in ever larger pieces, up to kLargest.
constexpr std::size_t kFirst = 512;
constexpr std::size_t kLargest = 65536;

// The bytes of an open file from a place on, a chunk at a time.
class Cursor {
 public:
  Cursor(dos::host::Handle fd, std::uint64_t at) : fd_(fd), at_(at) {}

  // The next byte, or -1 at the end of the file; -2 when reading failed.
  int peek() {
    if (pos_ == filled_ && !refill()) return failed_ ? -2 : -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  void skip() { ++pos_; }
  std::uint64_t place() const { return at_ - (filled_ - pos_); }

 private:
  bool refill() {
    want_ = want_ == 0 ? kFirst : std::min(want_ * 2, kLargest);
    if (buf_.size() < want_) buf_.resize(want_);
    try {
      filled_ = dos::host::read_at(fd_, buf_.data(), want_, at_);
    } catch (const dos::DosError&) {
      failed_ = true;
      filled_ = 0;
    }
    pos_ = 0;
    at_ += filled_;
    return filled_ > 0;
  }

  dos::host::Handle fd_;
  std::uint64_t at_;  // the file's offset just after buf_
  // On the heap and only as large as the reads so far: a line of a few
  // bytes touches no fresh pages (a 64 KiB array on the stack cost a new
  // process a page fault for each of its pages).
  std::vector<char> buf_;
  std::size_t want_ = 0;
  std::size_t filled_ = 0;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

BatchLine read_from(Cursor& in, std::size_t limit) {
  BatchLine line;
  bool any = false;
  for (;;) {
    const int c = in.peek();
    if (c == -2) {
      line.status = BatchLine::Status::kMissing;
      return line;
    }
    if (c < 0 || c == kCtrlZ) break;  // the end: a Ctrl-Z stays, so it ends the next read too
    in.skip();
    any = true;
    const char byte = static_cast<char>(c);
    if (dos::ends_line(byte)) {
      if (dos::line_end_length(byte, in.peek()) == 2) in.skip();
      break;
    }
    if (byte == 0) continue;
    if (line.text.size() < limit) line.text.push_back(byte);
    else line.cut = true;
  }
  line.status = any ? BatchLine::Status::kLine : BatchLine::Status::kEnd;
  line.next = in.place();
  return line;
}

}  // namespace

// The batch's file, open for reading; nothing when it cannot be had.
std::optional<dos::host::File> open_batch(const BatchFile& b) {
  try {
    return b.place ? dos::host::open_read(*b.place) : dos::host::open_read_host(b.host);
  } catch (const dos::DosError&) {
    return std::nullopt;
  }
}

BatchLine read_batch_line(const BatchFile& batch, std::uint64_t offset, std::size_t limit) {
  const std::optional<dos::host::File> f = open_batch(batch);
  if (!f) return BatchLine{BatchLine::Status::kMissing, {}, false, offset};
  Cursor in(f->handle(), offset);
  return read_from(in, limit);
}

bool batch_readable(const BatchFile& batch) { return open_batch(batch).has_value(); }

}  // namespace cmd
