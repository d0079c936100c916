// The Linux side of the publication: runtime folders made and checked with
// descriptors (no path is followed through a link), one fixed-size file per
// instance written in place with pwrite() under a sequence number, and its
// reader, which walks to the folder by descriptor and trusts only what the
// writer would.
//
// The file (native byte order; the readers run on the same machine):
//   0 magic "KORVPUB1"    8 sequence (odd while being written)
//  16 pid                20 flags (1: the instance has ended)
//  24 the pid's start time in clock ticks since boot (/proc/<pid>/stat), so
//     that a pid taken over by another process is not mistaken for ours
//  32 cursor row, 34 cursor column (16 bits each), 36 state length (32 bits)
//  40 the 2000 cells, byte and colour   4040 the state text   8192 the end
#include "platform/publication.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/posix/descriptor.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'P', 'U', 'B', '1'};
constexpr std::size_t kSeqAt = 8;
constexpr std::size_t kPidAt = 16;
constexpr std::size_t kFlagsAt = 20;
constexpr std::size_t kStartAt = 24;
constexpr std::size_t kCursorAt = 32;
constexpr std::size_t kStateLengthAt = 36;
constexpr std::size_t kCellsAt = 40;
constexpr std::size_t kStateAt = kCellsAt + 2 * Screen::kRows * Screen::kCols;
constexpr std::size_t kSize = 8192;
static_assert(kStateAt + kPublicationStateMax <= kSize);

template <class T>
void put(std::string& image, std::size_t at, T value) {
  std::memcpy(image.data() + at, &value, sizeof value);
}

template <class T>
T get(const std::string& image, std::size_t at) {
  T value{};
  std::memcpy(&value, image.data() + at, sizeof value);
  return value;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The start time of process `pid` (field 22 of /proc/<pid>/stat); 0 when it
// is not there.
std::uint64_t start_time_of(int pid) {
  std::string stat;
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf);
  posix::close_reading(fd);
  if (n > 0) stat.assign(buf, static_cast<std::size_t>(n));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

// Whether `pid` is still the process that published. Where /proc hides
// other users' processes (hidepid) only the pid's existence can be asked.
bool still_running(int pid, std::uint64_t published_start) {
  if (pid <= 0) return false;
  const std::uint64_t start = start_time_of(pid);
  if (start != 0) return start == published_start;
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Opens folder `name` in `parent` (-1: an absolute name), making it 0755
// when it is missing; refuses a link, another user's folder, or one that
// others may write to. The descriptor, or -1 with the reason.
int open_own_folder(int parent, const fs::path& name, std::string* why) {
  const int at = parent < 0 ? AT_FDCWD : parent;
  if (mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot make " + name.string() + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + name.string() + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    posix::close_reading(fd);
    *why = name.string() + " belongs to another user or others may write to it";
    return -1;
  }
  return fd;
}

// The publication file is a mirror of a live screen, written again at every
// present: a write-back that fails at its close loses at most the last
// picture and the "ended" flag, and a reader tells an instance that is gone
// by its pid (still_running) as well. Its close result is of no use.
void close_publication(int fd) { (void)close(fd); }

// True when `inner` is `outer` or lies below it.
bool lies_in(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool inside_a_drive(const fs::path& folder, const std::vector<fs::path>& drive_folders) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  for (const auto& d : drive_folders) {
    const fs::path drive = fs::weakly_canonical(d, ec);
    if (!drive.empty() && lies_in(real, drive)) return true;
  }
  return false;
}

// All `size` bytes at `at` through pread or pwrite, taken again where a
// signal or a short count cut them; false on a failure or the file's end.
template <typename Data, typename Call>
bool positioned_all(Call call, int fd, Data* data, std::size_t size, std::size_t at) {
  while (size > 0) {
    const ssize_t n = call(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, const char* data, std::size_t size, std::size_t at) {
  return positioned_all(::pwrite, fd, data, size, at);
}

bool pread_all(int fd, char* data, std::size_t size, std::size_t at) {
  return positioned_all(::pread, fd, data, size, at);
}

std::string folder_id(const fs::path& working_dir) {
  char id[32];
  std::snprintf(id, sizeof id, "cwd-%016llx", static_cast<unsigned long long>(fnv1a(working_dir.string())));
  return id;
}

fs::path temporary_base(const std::string& tmp) {
  return fs::path(tmp.empty() || tmp[0] != '/' ? "/tmp" : tmp) / ("korvane-" + std::to_string(geteuid()));
}

// A folder others may write to lets them swap names in it; root's sticky
// folders (/tmp) are the exception: others make names there, never take ours.
bool others_may_change(const struct stat& st) {
  return (st.st_mode & 022) != 0 && !(st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0);
}

bool only_root_writes(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; }

// Why `st` (named `name`) may not be trusted for an instance of `user`;
// empty when it may. The runtime folder itself (its parent's status in
// `parent`, null for anything else) may be another user's where only root may
// write to its parent: root gave it to that user (systemd's
// RuntimeDirectory=), who is then the instance's user.
std::string distrust(const struct stat& st, const struct stat* parent, uid_t& user, const fs::path& name) {
  if (st.st_uid != 0 && st.st_uid != user) {
    if (!parent || !S_ISDIR(st.st_mode) || !only_root_writes(*parent)) {
      return name.string() + " is refused: it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    user = st.st_uid;
  }
  if (others_may_change(st)) return name.string() + " is refused: others may write to it";
  return "";
}

// A folder reached by the reader's walk: a descriptor open for listing, and
// the user whose instance's files it may hold.
struct TrustedFolder {
  int fd = -1;
  uid_t user = 0;
};

// The names walked to `folder`: the links of the part above its last two
// names are resolved (they are the environment's own), those two are ours.
std::optional<std::vector<std::string>> names_to(const fs::path& folder, std::string* why) {
  std::vector<std::string> names;
  for (const auto& part : folder.lexically_normal().relative_path()) {
    if (!part.empty()) names.push_back(part.string());
  }
  const std::size_t ours = std::min<std::size_t>(2, names.size());
  fs::path above = "/";
  for (std::size_t i = 0; i + ours < names.size(); ++i) above /= names[i];
  std::error_code ec;
  const fs::path real = fs::canonical(above, ec);
  if (ec) {
    *why = "no instance publishes in " + folder.string();
    return std::nullopt;
  }
  std::vector<std::string> walk;
  for (const auto& part : real.relative_path()) {
    if (!part.empty()) walk.push_back(part.string());
  }
  walk.insert(walk.end(), names.end() - static_cast<std::ptrdiff_t>(ours), names.end());
  return walk;
}

// Why the walk could not open `path`, the next name in folder `parent`.
std::string walk_failure(int parent, const fs::path& path, int error, const fs::path& folder) {
  struct stat st {};
  if (error == ENOENT) return "no instance publishes in " + folder.string();
  if (fstatat(parent, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return path.string() + " is refused: it is a link";
  }
  return "cannot open " + path.string() + ": " + std::strerror(error);
}

// Walks from "/" to `folder`, one name at a time by descriptor and never
// through a link, checking each folder on the way: what a check found is what
// is opened next, so no name can be swapped between the two.
std::optional<TrustedFolder> open_trusted(const fs::path& folder, std::string* why) {
  if (!folder.is_absolute()) {
    *why = "no instance publishes in " + folder.string();
    return std::nullopt;
  }
  const auto names = names_to(folder, why);
  if (!names) return std::nullopt;
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) posix::close_reading(fd);
    *why = std::string("cannot open /: ") + std::strerror(errno);
    return std::nullopt;
  }
  uid_t user = geteuid();
  *why = distrust(st, nullptr, user, "/");
  fs::path path = "/";
  for (std::size_t i = 0; why->empty() && i < names->size(); ++i) {
    path /= (*names)[i];
    const int next = openat(fd, (*names)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat next_st {};
    if (next < 0 || fstat(next, &next_st) != 0) {
      *why = walk_failure(fd, path, errno, folder);
      if (next >= 0) posix::close_reading(next);
      break;
    }
    *why = distrust(next_st, i + 1 == names->size() ? &st : nullptr, user, path);
    posix::close_reading(fd);
    fd = next;
    st = next_st;
  }
  const int listing = why->empty() ? openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (why->empty() && listing < 0) *why = "cannot read " + folder.string() + ": " + std::strerror(errno);
  posix::close_reading(fd);
  if (listing < 0) return std::nullopt;
  return TrustedFolder{listing, user};
}

// A copy of the file at `fd` taken between two equal even sequence numbers;
// empty when the writer never let one be taken.
std::string whole_copy(int fd) {
  std::string image(kSize, '\0');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t after = 0;
    if (!pread_all(fd, image.data(), kSize, 0)) break;
    if (!pread_all(fd, reinterpret_cast<char*>(&after), sizeof after, kSeqAt)) break;
    const auto before = get<std::uint64_t>(image, kSeqAt);
    if (before % 2 == 0 && before == after) return image;
    (void)usleep(200);  // a sleep cut short is only a quicker try
  }
  return "";
}

Publication decoded(const std::string& image) {
  Publication p;
  p.sequence = get<std::uint64_t>(image, kSeqAt);
  p.pid = static_cast<int>(get<std::uint32_t>(image, kPidAt));
  p.start_ticks = get<std::uint64_t>(image, kStartAt);
  p.cursor_row = get<std::uint16_t>(image, kCursorAt);
  p.cursor_col = get<std::uint16_t>(image, kCursorAt + 2);
  for (std::size_t i = 0; i < p.cells.size(); ++i) {
    p.cells[i].ch = static_cast<unsigned char>(image[kCellsAt + 2 * i]);
    p.cells[i].attr = static_cast<std::uint8_t>(image[kCellsAt + 2 * i + 1]);
  }
  const std::size_t length = std::min<std::size_t>(get<std::uint32_t>(image, kStateLengthAt), kPublicationStateMax);
  p.state = image.substr(kStateAt, length);
  const std::string who = "the instance (pid " + std::to_string(p.pid) + ")";
  if (get<std::uint32_t>(image, kFlagsAt) & 1U) {
    p.stale_reason = who + " has ended";
  } else if (!still_running(p.pid, p.start_ticks)) {
    p.stale_reason = who + " is no longer running";
  }
  return p;
}

// Reads publication `name` of folder `dir` (its path `folder`), trusted for
// an instance of `user`; `st` gets the file's identity.
std::optional<Publication> read_at(int dir, const std::string& name, uid_t user, const fs::path& folder,
                                   std::string* why, struct stat* st) {
  const fs::path file = folder / name;
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ENOENT ? "no instance publishes in " + folder.string()
                           : "cannot read " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string image;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    *why = file.string() + " is no publication of this version of korvane";
  } else if (*why = distrust(*st, nullptr, user, file); why->empty()) {
    if (st->st_size == static_cast<off_t>(kSize)) image = whole_copy(fd);
    if (image.empty() || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) {
      *why = file.string() + " is no publication of this version of korvane";
      image.clear();
    }
  }
  posix::close_reading(fd);
  if (image.empty()) return std::nullopt;
  return decoded(image);
}

// The names of the publications in folder `dir`: "publication." and digits,
// and "publication", the one file of an earlier version (an instance still
// running through an upgrade is seen, a killed one's file swept).
std::vector<std::string> publication_names(int dir) {
  std::vector<std::string> names;
  const int listing = dup(dir);
  DIR* d = listing < 0 ? nullptr : fdopendir(listing);
  if (!d) {
    if (listing >= 0) posix::close_reading(listing);
    return names;
  }
  rewinddir(d);  // the copy shares its place in the listing with `dir`
  const std::size_t prefix = std::strlen(kPublicationPrefix);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const bool numbered = name.size() > prefix && name.compare(0, prefix, kPublicationPrefix) == 0 &&
                          name.find_first_not_of("0123456789", prefix) == std::string::npos;
    if (numbered || name == std::string_view(kPublicationPrefix, prefix - 1)) {
      names.push_back(name);
    }
  }
  posix::close_listing(d);
  return names;
}

// Removes the publications in our folder `dir` whose instance is gone (killed,
// or its pid taken by another process); how many went. A file is removed
// only while its name still leads to the copy that was found stale, so that a
// new instance's publication under a pid used again stays.
int sweep_folder(int dir, const fs::path& folder) {
  int removed = 0;
  for (const auto& name : publication_names(dir)) {
    std::string why;
    struct stat read {}, named {};
    const auto p = read_at(dir, name, geteuid(), folder, &why, &read);
    if (!p || p->stale_reason.empty()) continue;
    if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != read.st_ino ||
        named.st_dev != read.st_dev) {
      continue;
    }
    // What cannot be removed now is looked at again by the next start.
    if (unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

// Instances started by hand that were killed leave their folders behind:
// their stale publications go when the next instance of the user starts, and
// the folder with them when nothing else is in it. Only "cwd-" folders of
// ours in a parent that is ours are looked at; `own` is left to its instance.
void sweep_stale(int parent, const fs::path& base, const std::string& own) {
  const int listing = dup(parent);
  DIR* d = listing < 0 ? nullptr : fdopendir(listing);
  if (!d) {
    if (listing >= 0) posix::close_reading(listing);
    return;
  }
  rewinddir(d);  // the copy shares its place in the listing with `parent`
  while (const dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "cwd-", 4) != 0 || e->d_name == own) continue;
    const int dir = openat(parent, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat st {};
    const bool ours = fstat(dir, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
    const int removed = ours ? sweep_folder(dir, base / e->d_name) : 0;
    posix::close_reading(dir);
    // Fails, as it should, while anything else is in it.
    if (removed > 0) (void)unlinkat(parent, e->d_name, AT_REMOVEDIR);
  }
  posix::close_listing(d);
}

}  // namespace

fs::path runtime_folder_of_service(std::string_view name) { return fs::path("/run/korvane") / std::string(name); }

fs::path runtime_folder_of_folder(const fs::path& working_dir) {
  const std::string xdg = env("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg[0] == '/') return fs::path(xdg) / "korvane" / folder_id(working_dir);
  return temporary_base(env("TMPDIR")) / folder_id(working_dir);
}

CandidateFolders runtime_folders_of_folder(const fs::path& working_dir) {
  const std::string id = folder_id(working_dir);
  const std::string xdg = env("XDG_RUNTIME_DIR");
  CandidateFolders all;
  std::vector<fs::path> seen;
  const auto add = [&](std::vector<fs::path>& list, const fs::path& f) {
    if (std::find(seen.begin(), seen.end(), f) != seen.end()) return;
    seen.push_back(f);
    list.push_back(f);
  };
  if (!xdg.empty() && xdg[0] == '/') add(all.runtime, fs::path(xdg) / "korvane" / id);
  add(all.runtime, fs::path("/run/user") / std::to_string(geteuid()) / "korvane" / id);
  add(all.temporary, temporary_base(env("TMPDIR")) / id);
  add(all.temporary, temporary_base("/tmp") / id);
  return all;
}

fs::path runtime_folder_from_service_manager() {
  const std::string given = env("RUNTIME_DIRECTORY");
  const std::string first = given.substr(0, given.find(':'));
  if (first.empty() || first[0] != '/') return {};
  return first;
}

fs::path own_runtime_folder() {
  if (fs::path given = runtime_folder_from_service_manager(); !given.empty()) return given;
  std::error_code ec;
  return runtime_folder_of_folder(fs::canonical(fs::current_path(ec), ec));
}

namespace {

// The runtime folder, made where it is missing (by hand its parent too, and
// the stale folders beside it swept first); -1 with the reason. The parent
// of a folder of our own making is ours too; systemd's is not.
int open_runtime_folder(const fs::path& folder, std::string* why) {
  if (!runtime_folder_from_service_manager().empty()) return open_own_folder(-1, folder, why);
  const fs::path base = folder.parent_path();
  int parent = -1;
  if (base.filename() == "korvane") {  // $XDG_RUNTIME_DIR/korvane: the runtime folder exists
    const int runtime = ::open(base.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (runtime < 0) {
      *why = "cannot open " + base.parent_path().string() + ": " + std::strerror(errno);
      return -1;
    }
    parent = open_own_folder(runtime, "korvane", why);
    posix::close_reading(runtime);
  } else {
    parent = open_own_folder(-1, base, why);
  }
  if (parent < 0) return -1;
  sweep_stale(parent, base, folder.filename().string());
  const int dir = open_own_folder(parent, folder.filename(), why);
  posix::close_reading(parent);
  return dir;
}

}  // namespace

std::string publication_name(int pid) { return kPublicationPrefix + std::to_string(pid); }

Publisher::~Publisher() {
  if (fd_ >= 0) close_publication(fd_);
  if (dir_ >= 0) posix::close_reading(dir_);
}

bool Publisher::open(const fs::path& folder, const std::vector<fs::path>& drive_folders, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (!folder.is_absolute() || folder.filename().empty()) {
    *why = "no runtime folder";
    return false;
  }
  if (inside_a_drive(folder, drive_folders)) {
    *why = folder.string() + " lies inside a drive folder";
    return false;
  }
  name_ = publication_name(getpid());
  // Written whole aside, then renamed into place: a reader never sees half a file.
  const std::string temp = "." + name_;
  int dir = -1;
  int error = 0;
  // Another instance that ends removes the folder once it is empty: one that
  // went between our open of it and our create is made anew, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (dir >= 0) posix::close_reading(dir);
    dir = open_runtime_folder(folder, why);
    if (dir < 0) return false;
    // A leftover of an earlier process of this pid; one that stays makes the
    // exclusive create below fail with its reason.
    (void)unlinkat(dir, temp.c_str(), 0);
    fd_ = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    error = fd_ < 0 ? errno : 0;
    if (error != ENOENT) break;
  }
  if (fd_ < 0) {
    *why = "cannot make " + (folder / temp).string() + ": " + std::strerror(error);
    posix::close_reading(dir);
    return false;
  }
  (void)sweep_folder(dir, folder);
  image_.assign(kSize, '\0');
  std::memcpy(image_.data(), kMagic, sizeof kMagic);
  put<std::uint32_t>(image_, kPidAt, static_cast<std::uint32_t>(getpid()));
  put<std::uint64_t>(image_, kStartAt, start_time_of(getpid()));
  Screen blank;
  sequence_ = 0;
  // Readable by all whatever the umask, for viewers of other users.
  const bool written =
      fchmod(fd_, 0644) == 0 && publish(blank, "") && renameat(dir, temp.c_str(), dir, name_.c_str()) == 0;
  if (!written) {
    *why = "cannot write " + (folder / name_).string() + ": " + std::strerror(errno);
    (void)unlinkat(dir, temp.c_str(), 0);  // a leftover aside is no publication: readers never see it
    close_publication(fd_);
    fd_ = -1;
    posix::close_reading(dir);
    return false;
  }
  dir_ = dir;
  folder_ = folder;
  return true;
}

bool Publisher::publish(const Screen& screen, std::string_view state) {
  if (fd_ < 0) return false;
  const Screen::Cells& cells = screen.cells();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    image_[kCellsAt + 2 * i] = static_cast<char>(cells[i].ch);
    image_[kCellsAt + 2 * i + 1] = static_cast<char>(cells[i].attr);
  }
  put<std::uint16_t>(image_, kCursorAt, static_cast<std::uint16_t>(screen.cursor_row()));
  put<std::uint16_t>(image_, kCursorAt + 2, static_cast<std::uint16_t>(screen.cursor_col()));
  const std::size_t length = std::min(state.size(), kPublicationStateMax);
  put<std::uint32_t>(image_, kStateLengthAt, static_cast<std::uint32_t>(length));
  std::memcpy(image_.data() + kStateAt, state.data(), length);
  return write_image(false);
}

// Odd sequence, the body, even sequence: a reader that sees the same even
// number before and after its copy has a whole publication.
bool Publisher::write_image(bool ended) {
  put<std::uint32_t>(image_, kFlagsAt, ended ? 1U : 0U);
  const std::uint64_t odd = sequence_ | 1;
  const std::uint64_t even = odd + 1;
  put<std::uint64_t>(image_, kSeqAt, odd);
  if (!pwrite_all(fd_, image_.data(), kCellsAt, 0)) return false;
  if (!pwrite_all(fd_, image_.data() + kCellsAt, kSize - kCellsAt, kCellsAt)) return false;
  put<std::uint64_t>(image_, kSeqAt, even);
  if (!pwrite_all(fd_, image_.data() + kSeqAt, sizeof even, kSeqAt)) return false;
  sequence_ = even;
  return true;
}

void Publisher::close_ended(bool remove) {
  if (fd_ < 0) return;
  // Without the flag a reader still tells the end, by the pid.
  (void)write_image(true);
  struct stat ours {}, named {};
  if (remove && fstat(fd_, &ours) == 0 && fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ours.st_ino == named.st_ino && ours.st_dev == named.st_dev) {
    // A publication that stays says "has ended", and the next start sweeps it.
    (void)unlinkat(dir_, name_.c_str(), 0);
    (void)rmdir(folder_.c_str());  // fails, as it should, while another instance's file is in it
  }
  close_publication(fd_);
  posix::close_reading(dir_);
  fd_ = dir_ = -1;
}

std::vector<Publication> read_publications(const fs::path& folder, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  std::vector<Publication> all;
  const auto dir = open_trusted(folder, why);
  if (!dir) return all;
  std::string refused;
  for (const auto& name : publication_names(dir->fd)) {
    std::string reason;
    struct stat st {};
    if (auto p = read_at(dir->fd, name, dir->user, folder, &reason, &st)) {
      all.push_back(std::move(*p));
    } else if (reason.rfind("no instance publishes", 0) != 0) {
      refused = reason;  // a file that went meanwhile is no reason
    }
  }
  posix::close_reading(dir->fd);
  std::sort(all.begin(), all.end(), [](const Publication& a, const Publication& b) {
    return a.start_ticks != b.start_ticks ? a.start_ticks < b.start_ticks : a.pid < b.pid;
  });
  if (all.empty()) *why = refused.empty() ? "no instance publishes in " + folder.string() : refused;
  return all;
}

void show_publication(const Publication& p, Screen& screen) { screen.assign(p.cells, p.cursor_row, p.cursor_col); }

}  // namespace dos
