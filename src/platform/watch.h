// watch.h: waiting without spinning until a folder may have changed, and the
// order of its requests.
//
// A FolderWatch watches one host folder for changes of its entries. wait()
// blocks in the keyboard's single idle wait (keyboard.h, wait_for_input) until
// an entry of the folder is made, closed after writing, renamed, changed in
// its attributes or deleted, the folder itself changes, a key is waiting, a
// termination signal comes, or the timeout passes. The watch's own timeout:
//   none    on a local file system, where the kernel reports every change:
//           an idle watch never wakes;
//   100 ms  where it cannot: a network or user-space file system (NFS, SMB,
//           FUSE, 9p, AFS, Ceph and the like, told by the file system type),
//           or while the folder cannot be watched (it does not exist yet).
// A caller that has something to try again soon gives wait() a shorter one.
// The choice is made when the folder is watched; a folder that goes away is
// dropped and watched again by the next watch() call once it is back.
//
// With order(), the watch also keeps the folder's names that a pattern
// matches in the order in which they became ready (folder_index.h), from the
// kernel's notices, and the searches of that pattern in that folder go
// through it (search.h, order_searches). The order is built from a full
// listing when the folder is first watched, when the notices overflowed
// (some were lost), and after a change of the folder itself (it was renamed,
// removed, its rights changed); where the notices cannot be trusted (a
// network folder, a folder not watched) every new pass brings it in line
// with a listing, looking up only the names new to it.
// So a lost notice never loses a request. While it orders a folder and its
// notices are trusted (a local folder, none lost), the watch also keeps the
// folder's names with a small ASCII letter that are valid 8.3 names (every
// kind of entry), and answers for the case twins of a name in that folder
// (host_fs.h, TwinSource) from them, after reading the notices waiting: a
// name's twins then cost no probe. Nothing here raises.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder_index.h"
#include "platform/search.h"

namespace dos {

class FolderWatch : public FolderOrder, public host::TwinSource {
 public:
  static constexpr int kNoTimeout = -1;
  static constexpr int kScanTimeoutMs = 100;

  FolderWatch();
  ~FolderWatch() override;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches `folder` from now on; nothing happens when it is the folder
  // watched already. A folder that cannot be watched leaves watching() false.
  void watch(const std::filesystem::path& folder);
  // The same for a folder of a drive, found from the drive's held root and
  // watched by what it is (no path is followed to it): nothing happens when
  // it is the folder watched already; one moved away and made anew is
  // another, and the new one is watched.
  void watch(const host::Place& folder);
  // Stops watching (the next watch() starts afresh, from a listing).
  void forget() { drop(); }
  bool watching() const;
  // The watch's own timeout now in force (kNoTimeout: none).
  int timeout_ms() const;

  // Keeps the order of the names matching `pattern_name` in `dir` (the place
  // of the watched folder on its drive), for the searches of that pattern.
  void order(const host::Place& dir, const std::string& pattern_name);

  // Waits as above, at most `at_most_ms` when that is not kNoTimeout. True
  // when the wait ended on a change of the folder.
  bool wait(int at_most_ms = kNoTimeout);

  // FolderOrder: reads the notices waiting (never waits), then builds the
  // order afresh when it cannot be trusted.
  bool bring_up_to_date(bool new_pass) override;
  void each_from(std::uint32_t from,
                 const std::function<bool(std::string_view name, std::uint32_t place)>& take) const override;
  const FolderIndex& index() const { return index_; }
  FolderIndex& index() { return index_; }

  // TwinSource: nullopt unless `dir` is the folder ordered, its notices are
  // trusted and the order is up to date.
  std::optional<std::vector<std::string>> twins_of(const host::Place& dir, std::string_view dos_name) override;

 private:
  bool drain();
  void drop();
  void spelled(std::string_view name, bool present);
  void list_spellings();

  int notify_fd_ = -1;
  int watch_id_ = -1;
  bool remote_ = false;
  std::filesystem::path folder_;
  host::FileId folder_id_;  // of a folder watched by its place
  bool ordering_ = false;
  host::Place dir_;
  std::string pattern_;
  FolderIndex index_;
  bool stale_ = true;  // notices were lost, or the folder changed: list it again
  // The names of the ordered folder that hold a small ASCII letter and are
  // valid 8.3 names, by their spelling in capitals.
  std::unordered_map<std::string, std::set<std::string>> spellings_;
};

// True for a file system type on which change notification misses changes.
bool is_remote_file_system(long type);

}  // namespace dos
