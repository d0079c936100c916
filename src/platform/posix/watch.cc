// The Linux side of the folder watch: inotify and statfs; the wait itself is
// the keyboard's, which adds the inotify descriptor to its one poll().
#include "platform/watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/drives.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/text.h"
#include "platform/posix/beneath.h"
#include "platform/posix/descriptor.h"
#include "platform/remote.h"

namespace dos {

namespace {

// A write without a close (IN_MODIFY) makes nothing ready: the request is
// held by its writer until the close, which is reported.
constexpr std::uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                  IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

bool is_remote_file_system(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, virtiofs, ...)
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
    case 0x786F4256:  // VirtualBox shared folder
      return true;
    default:
      return false;
  }
}

FolderWatch::FolderWatch() {
  notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FolderWatch::~FolderWatch() {
  if (ordering_) {
    order_searches(dir_, pattern_, nullptr);
    host::set_twin_source(nullptr);
  }
  if (notify_fd_ >= 0) posix::close_reading(notify_fd_);  // an inotify descriptor: nothing to lose
}

void FolderWatch::watch(const std::filesystem::path& folder) {
  if (watching() && folder == folder_ && folder_id_ == host::FileId{}) return;
  drop();
  folder_ = folder;
  folder_id_ = host::FileId{};
  // Remote side: a folder on a file server sends no notices here; it is
  // listed at every pass, 100 ms apart.
  if (notify_fd_ < 0 || host::is_remote_folder(folder.native())) return;
  watch_id_ = inotify_add_watch(notify_fd_, folder.c_str(), kEvents);
  if (watch_id_ < 0) return;
  struct statfs fs {};
  remote_ = statfs(folder.c_str(), &fs) != 0 || is_remote_file_system(fs.f_type);
}

void FolderWatch::watch(const host::Place& folder) {
  const posix::Fd held(posix::open_beneath(folder, O_PATH | O_DIRECTORY));
  struct stat st {};
  if (!held || ::fstat(held.fd, &st) != 0) {
    drop();
    return;
  }
  const host::FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (watching() && folder_id_ == id) return;
  drop();
  folder_ = host_path_of(folder);
  folder_id_ = id;
  if (notify_fd_ < 0) return;
  // The held folder itself, through its descriptor: the kernel watches what
  // it holds, whatever a path would lead to by now.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(held.fd);
  watch_id_ = inotify_add_watch(notify_fd_, by_descriptor.c_str(), kEvents);
  if (watch_id_ < 0) return;
  struct statfs fs {};
  remote_ = fstatfs(held.fd, &fs) != 0 || is_remote_file_system(fs.f_type);
}

bool FolderWatch::watching() const { return watch_id_ >= 0; }

int FolderWatch::timeout_ms() const { return watching() && !remote_ ? kNoTimeout : kScanTimeoutMs; }

void FolderWatch::order(const host::Place& dir, const std::string& pattern_name) {
  if (ordering_ && dir == dir_ && pattern_name == pattern_) return;
  if (ordering_) order_searches(dir_, pattern_, nullptr);
  ordering_ = true;
  dir_ = dir;
  pattern_ = pattern_name;
  index_.keep_only(pattern_name);
  stale_ = true;
  order_searches(dir_, pattern_, this);
  host::set_twin_source(this);
}

namespace {

// A valid 8.3 name with a small ASCII letter: one whose capitals are another
// spelling, the only kind a name in capitals can have as a case twin.
bool has_small_letter(std::string_view name) {
  for (char c : name)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

}  // namespace

void FolderWatch::spelled(std::string_view name, bool present) {
  if (!has_small_letter(name) || !is_dos_name(name)) return;
  const std::string key = capitals(name);
  if (present) {
    spellings_[key].insert(std::string(name));
    return;
  }
  const auto it = spellings_.find(key);
  if (it == spellings_.end()) return;
  it->second.erase(std::string(name));
  if (it->second.empty()) spellings_.erase(it);
}

void FolderWatch::list_spellings() {
  spellings_.clear();
  if (std::optional<host::Folder> folder = host::Folder::try_open(dir_)) {
    folder->each([&](const host::Entry& e) {
      spelled(e.name, true);
      return true;
    });
  }
}

std::optional<std::vector<std::string>> FolderWatch::twins_of(const host::Place& dir, std::string_view dos_name) {
  if (!ordering_ || !(dir == dir_) || has_small_letter(dos_name)) return std::nullopt;
  drain();
  if (stale_ || !watching() || remote_) return std::nullopt;
  const auto it = spellings_.find(std::string(dos_name));
  if (it == spellings_.end()) return std::vector<std::string>{};
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

void FolderWatch::drop() {
  // A watch the kernel already dropped (its folder gone) cannot be removed
  // again; either way it reports nothing more.
  if (watch_id_ >= 0 && notify_fd_ >= 0) (void)inotify_rm_watch(notify_fd_, watch_id_);
  watch_id_ = -1;
  remote_ = false;
  stale_ = true;
}

bool FolderWatch::wait(int at_most_ms) {
  int timeout = timeout_ms();
  if (at_most_ms != kNoTimeout && (timeout == kNoTimeout || at_most_ms < timeout)) timeout = at_most_ms;
  // An order that must be made again from a listing (a watch just begun, on
  // a folder made anew: what arrived before it raises no notice) is made at
  // the next pass, at once, never after a wait for a notice that may not come.
  // (Without a watch the 100 ms scan lists at every pass anyway.)
  if (ordering_ && stale_ && watching()) timeout = 0;
  wait_for_input(watching() ? notify_fd_ : -1, timeout);
  return drain();
}

bool FolderWatch::bring_up_to_date(bool new_pass) {
  if (!ordering_) return false;
  drain();
  // Every notice since the watch began is in the order: a listing made
  // after the watch, and the notices read after it, give the folder as it is.
  // Without notices to trust, each new pass compares the order with a
  // listing: names new to it are looked up, the others cost nothing more.
  const bool trusted = watching() && !remote_;
  if (stale_) {
    index_.rebuild_from(dir_);
    if (trusted) list_spellings();
    stale_ = false;
  } else if (!trusted && new_pass) {
    index_.update_from(dir_);
  }
  return true;
}

void FolderWatch::each_from(std::uint32_t from,
                            const std::function<bool(std::string_view name, std::uint32_t place)>& take) const {
  index_.each_from(from, take);
}

// Reads every queued notice into the order; true when there was any.
bool FolderWatch::drain() {
  if (notify_fd_ < 0) return false;
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(notify_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      // Notices that cannot be read are notices lost: the next search lists.
      stale_ = true;
      return true;
    }
    if (got <= 0) return changed;
    changed = true;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::uint32_t mask = event->mask;
      if (mask & IN_Q_OVERFLOW) {
        stale_ = true;  // notices were lost: the next search lists the folder
        continue;
      }
      if (event->wd != watch_id_ || watch_id_ < 0) continue;
      if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        drop();
        continue;
      }
      if (event->len == 0) {
        stale_ = true;  // the folder's own attributes: what it lets us see may have changed
        continue;
      }
      const std::string_view name(event->name);
      if (mask & (IN_CREATE | IN_MOVED_TO)) spelled(name, true);
      if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        spelled(name, false);
        index_.gone(name);
      } else if (mask & IN_ISDIR) {
        continue;
      } else if (mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) {
        index_.ready(name);
      } else if (mask & IN_CREATE) {
        index_.appeared(name);
      }
    }
  }
}

}  // namespace dos
