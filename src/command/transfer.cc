#include "command/transfer.h"

#include <cstring>

#include "platform/error.h"

namespace cmd {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kBufferSize = 1 << 20;

// The bytes a source contributes, read again from its start (for /V).
class Rereader {
 public:
  explicit Rereader(const Source& s) : s_(s), buf_(new char[kBufferSize]) { done_ = !dos::host::seek_to(s.fd, 0); }
  // Next chunk; empty at the end.
  std::string_view next() {
    if (done_) return {};
    std::size_t n = dos::host::read_some(s_.fd, buf_.get(), kBufferSize);
    if (s_.text) {
      if (const void* z = std::memchr(buf_.get(), kCtrlZ, n)) {
        n = static_cast<std::size_t>(static_cast<const char*>(z) - buf_.get());
        done_ = true;
      }
    }
    if (n == 0) done_ = true;
    return {buf_.get(), n};
  }

 private:
  Source s_;
  std::unique_ptr<char[]> buf_;
  bool done_ = false;
};

}  // namespace

void pump(const Source& source, Handle out) { dos::host::pump(source.fd, out, source.text, source.text ? -1 : source.size); }

void write_end_of_text(Handle out) { dos::host::write_fully(out, &kCtrlZ, 1); }

Verifier::Verifier(Handle out) : out_(out), buf_(new char[kBufferSize]) { ok_ = dos::host::seek_to(out, 0); }

Verifier::~Verifier() = default;

bool Verifier::expect(std::string_view want) {
  while (ok_ && !want.empty()) {
    const std::size_t n = dos::host::read_some(out_, buf_.get(), std::min(want.size(), kBufferSize));
    if (n == 0 || std::memcmp(buf_.get(), want.data(), n) != 0) ok_ = false;
    want.remove_prefix(n);
  }
  return ok_;
}

void Verifier::add(const Source& source) {
  Rereader r(source);
  for (std::string_view chunk = r.next(); ok_ && !chunk.empty(); chunk = r.next()) expect(chunk);
}

bool Verifier::finish(bool text_end) {
  if (text_end) expect(std::string_view(&kCtrlZ, 1));
  char extra = 0;
  return ok_ && dos::host::read_some(out_, &extra, 1) == 0;
}

void copy_whole_file(const dos::host::Place& source, const dos::host::Place& destination, bool replacing) {
  dos::host::Status st;
  dos::host::File in = dos::host::open_read(source, &st);
  dos::host::NewFile out = dos::host::NewFile::at(destination, replacing);
  pump(Source{in.handle(), false, static_cast<long long>(st.size)}, out.handle());
  out.commit(&st.mtime);
}

}  // namespace cmd
