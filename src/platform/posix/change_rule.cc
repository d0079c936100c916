#include "platform/posix/change_rule.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/policy.h"
#include "platform/posix/beneath.h"
#include "platform/posix/errors.h"

namespace dos::posix {

namespace {

// Deeper than any drive folder: a walk that has not met the drive's root by
// then has left the drive (its folder moved away) and goes no further.
constexpr int kDeepest = 256;

host::FileId id_of(const struct stat& st) {
  return host::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

host::Kind kind_of(mode_t m) {
  if (S_ISREG(m)) return host::Kind::kFile;
  if (S_ISDIR(m)) return host::Kind::kFolder;
  return host::Kind::kOther;
}

// The folders above the held folder `dir`, nearest first, until `take` says
// stop or the top of the file system is reached.
void each_above(int dir, const std::function<bool(const host::FileId&)>& take) {
  Fd at(::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  host::FileId below;
  struct stat st {};
  if (::fstat(dir, &st) == 0) below = id_of(st);
  for (int depth = 0; at && depth < kDeepest; ++depth) {
    if (::fstat(at.fd, &st) != 0) return;
    const host::FileId id = id_of(st);
    if (id == below || !take(id)) return;  // the top is its own parent
    below = id;
    Fd up(::openat(at.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::swap(at.fd, up.fd);  // the folder below goes with `up`
  }
}

}  // namespace

host::FileId check_change_at(int dir, const host::Place& p, int opened, struct stat* seen) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) raise_errno(HostOp::kMake, errno);
  host::ChangeAt c;
  c.drive = p.drive;
  c.folder = id_of(st);
  c.name = p.name();
  const std::string name(p.name());
  struct stat entry {};
  const bool there = opened >= 0 ? ::fstat(opened, &entry) == 0
                                 : !name.empty() && ::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  if (there) {
    c.entry = kind_of(entry.st_mode);
    c.entry_id = id_of(entry);
    c.entry_links = static_cast<std::uint64_t>(entry.st_nlink);
  }
  if (seen) {
    *seen = {};
    if (there) *seen = entry;
  }
  c.above = [dir](const std::function<bool(const host::FileId&)>& take) { each_above(dir, take); };
  host::check_change(c);
  return c.entry_id;
}

}  // namespace dos::posix
