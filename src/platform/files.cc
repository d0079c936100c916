#include "platform/files.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/host_file.h"
#include "platform/lines.h"
#include "platform/remote.h"
#include "platform/search.h"

namespace dos {

namespace {

constexpr int kMaxNumber = 255;
constexpr std::size_t kBufferSize = 512;
constexpr char kCr = kCarriageReturn;
constexpr char kLf = kLineFeed;
constexpr char kCtrlZ = 26;

enum class Mode { kRead, kWrite, kAppend };

struct OpenFile {
  OpenKind kind;
  Mode mode;
  host::Handle handle;
  host::FileId id;
  std::optional<std::uint64_t> cut_at;  // still due before the first write-out
  std::string buf;                      // read: the bytes read ahead; write: the bytes not yet out
  std::size_t pos = 0;                  // read: the next byte of buf
};

std::array<std::unique_ptr<OpenFile>, kMaxNumber + 1>& table() {
  static std::array<std::unique_ptr<OpenFile>, kMaxNumber + 1> t;
  return t;
}

Mode mode_of(OpenKind kind) {
  switch (kind) {
    case OpenKind::kWriteExclusive: return Mode::kWrite;
    case OpenKind::kAppendCompat: return Mode::kAppend;
    default: return Mode::kRead;
  }
}

OpenFile& bound(int number) {
  if (number < 1 || number > kMaxNumber || !table()[number]) raise(err::kBadFileNameOrNumber);
  return *table()[number];
}

// Our own opens of the same file, judged as DOS judges two opens with their
// sharing: a second write or append is 55; reading beside our own deny-write
// reading is allowed; any other pair conflicts (70).
void check_own_opens(const host::FileId& id, OpenKind kind) {
  for (const auto& f : table()) {
    if (!f || f->id != id) continue;
    if (kind == OpenKind::kWriteExclusive || kind == OpenKind::kAppendCompat) raise(err::kFileAlreadyOpen);
    if (kind == OpenKind::kReadDenyWrite && f->kind == OpenKind::kReadDenyWrite) continue;
    raise(err::kPermissionDenied);
  }
}

bool held_by_us(const host::FileId& id) {
  for (const auto& f : table())
    if (f && f->id == id) return true;
  return false;
}

// Read-ahead: true when at least one byte is waiting in buf.
bool have_byte(OpenFile& f) {
  if (f.pos < f.buf.size()) return true;
  f.buf.resize(kBufferSize);
  std::size_t n = host::read_some(f.handle, f.buf.data(), kBufferSize);
  f.buf.resize(n);
  f.pos = 0;
  return n > 0;
}

bool data_ended(OpenFile& f) { return !have_byte(f) || f.buf[f.pos] == kCtrlZ; }

// Writes the first n buffered bytes out, with the cut that is still due; on a
// failure the bytes that did not reach the file stay in the buffer. Returns 0
// or the DOS number of the failure.
int write_out(OpenFile& f, std::size_t n) noexcept {
  if (f.cut_at && (n > 0 || f.mode == Mode::kWrite)) {
    if (int error = host::cut(f.handle, *f.cut_at)) return error;
    f.cut_at.reset();
  }
  if (n == 0) return 0;
  std::size_t done = 0;
  int error = host::write_all(f.handle, f.buf.data(), n, done);
  f.buf.erase(0, done);
  return error;
}

// A name without wildcards whose path resolves to an ordinary file is the one
// file the search would find: resolution takes the exact capitals first and
// otherwise the first listed case twin, as the search counts twins once; so
// it is looked up directly, without listing its folder. nullopt: anything
// else (a wildcard, nothing there, a folder, a name the search would not
// see), which the search then decides.
bool is_plain_file(const HostPath& where) {
  return where.kind == host::Kind::kFile && is_dos_name(where.place.name());
}

std::optional<HostPath> plain_file(std::string_view name) {
  if (name.find_first_of("*?") != std::string_view::npos) return std::nullopt;
  try {
    Drives& d = drives();
    HostPath where = d.resolve(d.full_path(name));
    if (!is_plain_file(where)) return std::nullopt;
    return where;
  } catch (const DosError&) {
    return std::nullopt;  // the search raises what the name deserves
  }
}

// `known`: the file's identity as the lookup that found it saw it.
void delete_one(const host::Place& place, std::optional<host::FileId> known = std::nullopt) {
  std::optional<host::FileId> id = known ? known : host::id_of(place);
  if (id && held_by_us(*id)) raise(err::kFileAlreadyOpen);
  host::remove_file(place);
}

}  // namespace

void open_file(std::string_view name, int number, OpenKind kind) {
  if (name.empty() || number < 1 || number > kMaxNumber) raise(err::kBadFileNameOrNumber);
  Drives& d = drives();
  Text full = d.full_path(name);
  if (table()[number]) raise(err::kFileAlreadyOpen);
  HostPath where = d.resolve(full);
  host::Opened o = host::open_host(where, kind, [kind](const host::FileId& id) { check_own_opens(id, kind); });
  auto f = std::make_unique<OpenFile>();
  f->kind = kind;
  f->mode = mode_of(kind);
  f->handle = o.handle;
  f->id = o.id;
  f->cut_at = o.cut_at;
  table()[number] = std::move(f);
}

bool at_end(int number) {
  OpenFile& f = bound(number);
  if (f.mode != Mode::kRead) raise(err::kBadFileMode);
  return data_ended(f);
}

Text read_line(int number) {
  OpenFile& f = bound(number);
  if (f.mode != Mode::kRead) raise(err::kInputPastEnd);
  if (data_ended(f)) raise(err::kInputPastEnd);
  Text line;
  bool too_long = false;
  auto keep = [&](char c) {
    if (line.size() < static_cast<std::size_t>(kMaxText)) line.push_back(c);
    else too_long = true;
  };
  while (!data_ended(f)) {
    char c = f.buf[f.pos++];
    if (ends_line(c)) {
      const int next = data_ended(f) ? -1 : static_cast<unsigned char>(f.buf[f.pos]);
      f.pos += static_cast<std::size_t>(line_end_length(c, next) - 1);
      break;
    }
    if (c == 0) continue;
    keep(c);
  }
  // A line longer than a text can be is read past, then refused.
  if (too_long) check_length(static_cast<std::size_t>(kMaxText) + 1);
  return line;
}

void write_line(int number, std::string_view text) {
  OpenFile& f = bound(number);
  if (f.mode == Mode::kRead) raise(err::kBadFileMode);
  f.buf.append(text);
  f.buf.push_back(kCr);
  f.buf.push_back(kLf);
  while (f.buf.size() >= kBufferSize)
    if (int error = write_out(f, kBufferSize)) raise(error);
}

host::Status status_of_file(int number) { return host::status_of_handle(bound(number).handle); }

void close_file(int number) {
  if (number < 1 || number > kMaxNumber || !table()[number]) return;
  OpenFile& f = *table()[number];
  // A failing final write leaves the number bound, so the close can be retried.
  if (f.mode != Mode::kRead)
    if (int error = write_out(f, f.buf.size())) raise(error);
  host::Handle h = f.handle;
  table()[number].reset();
  if (int error = host::close_handle(h)) raise(error);
}

void discard_file(int number) {
  if (number < 1 || number > kMaxNumber || !table()[number]) return;
  std::unique_ptr<OpenFile> f = std::move(table()[number]);
  // The emptying of an output file is part of its open, not of its data.
  int error = f->mode == Mode::kWrite ? write_out(*f, 0) : 0;
  int closed = host::close_handle(f->handle);
  if (error == 0) error = closed;
  if (error != 0) raise(error);
}

host::Handle handle_of(int number) { return bound(number).handle; }

void empty_before_deletion(int number) {
  if (number < 1 || number > kMaxNumber || !table()[number]) return;
  const OpenFile& f = *table()[number];
  const host::RemoteSide* side = host::remote_handle(f.handle);
  if (side == nullptr || !side->deletion_waits_for_close()) return;
  if (int error = host::cut(f.handle, 0)) raise(error);
}

bool emptied_by_another(int number) {
  OpenFile& f = bound(number);
  const host::RemoteSide* side = host::remote_handle(f.handle);
  if (side == nullptr || !side->deletion_waits_for_close() || f.mode != Mode::kRead) return false;
  return f.pos == 0 && !have_byte(f);
}

void close_all() {
  // At the end nothing can retry: every file is released, and the first
  // failure is raised once all are.
  int first_error = 0;
  for (auto& slot : table()) {
    if (!slot) continue;
    std::unique_ptr<OpenFile> f = std::move(slot);
    int error = f->mode != Mode::kRead ? write_out(*f, f->buf.size()) : 0;
    int closed = host::close_handle(f->handle);
    if (first_error == 0) first_error = error != 0 ? error : closed;
  }
  if (first_error != 0) raise(first_error);
}

void delete_files(std::string_view name) {
  if (name.empty()) raise(err::kBadFileNameOrNumber);
  if (std::optional<HostPath> one = plain_file(name)) return delete_one(one->place, one->id);
  std::vector<FoundFile> found;
  try {
    found = find_all(name);
  } catch (const DosError& e) {
    // A folder on the way that does not exist is "file not found" here.
    if (e.number() != err::kPathNotFound) throw;
    raise(err::kFileNotFound);
  }
  if (found.empty()) raise(err::kFileNotFound);
  for (const FoundFile& f : found) delete_one(f.place);
}

void delete_resolved(const HostPath& where) {
  if (is_plain_file(where)) return delete_one(where.place, where.id);
  delete_files(where.dos_path);
}

}  // namespace dos
