#include "platform/host_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace dos::host {

namespace {

// The local time of `t` packed as DOS packs time and date; dates outside
// 1980..2107 are held at the nearest end of that range.
void pack_time(std::int64_t t, std::uint16_t& dos_time, std::uint16_t& dos_date) {
  time_t tt = static_cast<time_t>(t);
  struct tm lt {};
  if (!localtime_r(&tt, &lt) || lt.tm_year < 80) {
    dos_time = 0;
    dos_date = (1 << 5) | 1;
    return;
  }
  if (lt.tm_year > 207) {
    dos_time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    dos_date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  dos_time = static_cast<std::uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  dos_date = static_cast<std::uint16_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
}

// The status of a listed entry when it is an ordinary file for the DOS side.
bool regular_status(int dir_fd, const std::filesystem::path& dir, const std::filesystem::path& root,
                    const char* name, unsigned char type, struct stat& st) {
  if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) return false;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  auto seen = visible_type(dir / name, root);
  if (seen != std::filesystem::file_type::regular) return false;
  return fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The entries of an open folder in the host's order, read a little at a
// time: the kernel's work grows with the entries it hands out, so a search
// that stops at its first match does not pay for the whole folder. The
// buffer grows for a search that goes on. A read error ends the entries.
class EntryStream {
 public:
  explicit EntryStream(int fd) : fd_(fd) {}

  const dirent64* next() {
    for (;;) {
      if (at_ >= filled_ && !refill()) return nullptr;
      const auto* e = reinterpret_cast<const dirent64*>(buf_.data() + at_);
      at_ += e->d_reclen;
      if (e->d_ino != 0) return e;  // a slot without a file, as readdir() skips it
    }
  }

 private:
  static constexpr std::size_t kFirst = 4096;
  static constexpr std::size_t kLargest = 32768;

  bool refill() {
    buf_.resize(buf_.empty() ? kFirst : std::min(buf_.size() * 2, kLargest));
    ssize_t n;
    do n = getdents64(fd_, buf_.data(), buf_.size());
    while (n < 0 && errno == EINTR);
    at_ = 0;
    filled_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return filled_ > 0;
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

Listing list_files(const std::filesystem::path& dir, const std::filesystem::path& root,
                   const std::function<bool(std::string_view name)>& wanted,
                   const std::function<bool(const DirFile& file)>& take, std::uint32_t from,
                   std::int64_t cookie) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Listing::kMissing : Listing::kUnreadable;
  EntryStream entries(fd);
  std::uint32_t place = 0;
  if (cookie != 0 && lseek(fd, static_cast<off_t>(cookie), SEEK_SET) == static_cast<off_t>(cookie)) place = from;
  while (const dirent64* e = entries.next()) {
    std::uint32_t here = place++;
    if (here < from) continue;
    std::string_view name = e->d_name;
    if (!is_dos_name(name) || !wanted(name)) continue;
    struct stat st {};
    if (!regular_status(fd, dir, root, e->d_name, e->d_type, st)) continue;
    DirFile f;
    f.name = name;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    pack_time(f.mtime, f.dos_time, f.dos_date);
    f.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    f.place = here;
    f.next_cookie = static_cast<std::int64_t>(e->d_off);
    if (!take(f)) break;
  }
  close(fd);
  return Listing::kDone;
}

void each_name(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& take) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  EntryStream entries(fd);
  while (const dirent64* e = entries.next()) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!take(name)) break;
  }
  close(fd);
}

bool regular_file_named(const std::filesystem::path& dir, const std::filesystem::path& root, std::string_view name) {
  return visible_type(dir / std::string(name), root) == std::filesystem::file_type::regular;
}

}  // namespace dos::host
