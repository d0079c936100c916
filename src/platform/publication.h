// publication.h: an instance's screen and state, published for viewers.
//
// A running korvane keeps one fixed-size file of its own, "publication.<pid>",
// in a runtime folder: the 80x25 cells of its screen model (byte and colour),
// the cursor, and its state as "key: value" lines. Several instances may share
// one runtime folder (started by hand in one working directory, or several
// processes of one service): each has its own file, so none takes over
// another's. Other processes (korvane --view, korvane --status) read the
// files; they never write to them, so nothing they do reaches an instance.
//
// Where it lies (runtime_folder_*):
//   a service   $RUNTIME_DIRECTORY, the folder systemd makes for the unit's
//               RuntimeDirectory= (korvane/%i: /run/korvane/NAME);
//   by hand     $XDG_RUNTIME_DIR/korvane/<id>, or ${TMPDIR:-/tmp}/korvane-<uid>/<id>
//               without a runtime folder, where <id> is "cwd-" and 16 hex
//               digits of a hash of the canonical working directory.
// The folders are made 0755 and must belong to the instance's user and be
// writable by nobody else (a folder in /tmp planted by another user is
// refused); the file is made 0644 aside and renamed into place, never through
// a link. A folder inside a drive folder is refused, so that no client of a
// drive can read or plant a publication. Opening removes the publications in
// its folder whose instance is gone (it was killed, or its pid now belongs to
// another process), and by hand also the "cwd-" folders beside its own that
// hold nothing else.
//
// The reader trusts only what the writer would: it walks from "/" to the
// folder one name at a time by descriptor, never through a link, and takes a
// folder or file only when it belongs to root or to the instance's user and
// nobody else may write to it (a folder that others may write to is passed
// only when root owns it and it is sticky, as /tmp is). The instance's user is
// the reader's own; the runtime folder itself may belong to another user where
// only root may write to its parent (root gave it to that user: a service's
// /run/korvane/NAME), and its files then to that user. The links of the
// folder's path above its last two names (the environment's own, such as a
// TMPDIR that is a link) are resolved first.
//
// Calling sequence (instance): Publisher::open() once, publish() after every
// screen batch that changed something (a few pwrite() calls, no allocation of
// disk space: the file is written whole once at open), close_ended() at the end. A
// reader takes a consistent copy: a sequence number, odd while a publication
// is being written, is read before and after the copy. Nothing here raises.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace dos {

inline constexpr const char* kPublicationPrefix = "publication.";  // and the pid
inline constexpr std::size_t kPublicationStateMax = 4000;  // bytes of state text

// The folder of a service instance NAME (korvane@NAME).
std::filesystem::path runtime_folder_of_service(std::string_view name);
// The folder of an instance started by hand in `working_dir` (canonical).
std::filesystem::path runtime_folder_of_folder(const std::filesystem::path& working_dir);
// Every folder where an instance of this user started by hand in
// `working_dir` may publish, whatever its environment was, without repeats:
// those in a runtime folder of the user ($XDG_RUNTIME_DIR/korvane/<id>,
// /run/user/<uid>/korvane/<id>), and those in a shared temporary folder
// (${TMPDIR}/korvane-<uid>/<id>, /tmp/korvane-<uid>/<id>).
struct CandidateFolders {
  std::vector<std::filesystem::path> runtime;
  std::vector<std::filesystem::path> temporary;
};
CandidateFolders runtime_folders_of_folder(const std::filesystem::path& working_dir);
// $RUNTIME_DIRECTORY's first entry: the folder systemd made for the unit;
// empty when the instance was not started so.
std::filesystem::path runtime_folder_from_service_manager();
// The folder this process publishes in: $RUNTIME_DIRECTORY (its first entry)
// when set, else the folder of the working directory.
std::filesystem::path own_runtime_folder();

class Publisher {
 public:
  Publisher() = default;
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Makes the folder (and, by hand, its parent) and this process's file in
  // it, publication.<pid>. False, with a one-line reason, when the folder is
  // unsafe, lies inside one of `drive_folders`, or cannot be made.
  bool open(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& drive_folders,
            std::string* why);
  bool is_open() const { return fd_ >= 0; }

  // Publishes the picture and the state (cut to kPublicationStateMax bytes).
  // False when the write failed; the next call tries again.
  bool publish(const Screen& screen, std::string_view state);

  // The last publication says that the instance has ended. With `remove`
  // the file goes, and the folder when no other instance's file is in it (a
  // folder of our own making; systemd removes its runtime folder itself).
  void close_ended(bool remove);

 private:
  bool write_image(bool ended);

  int fd_ = -1;
  int dir_ = -1;
  std::filesystem::path folder_;
  std::string name_;  // publication.<pid>
  std::uint64_t sequence_ = 0;
  std::string image_;
};

struct Publication {
  std::array<Cell, Screen::kRows * Screen::kCols> cells{};
  int cursor_row = 1;
  int cursor_col = 1;
  int pid = 0;
  std::uint64_t start_ticks = 0;  // the pid's start, in clock ticks since boot
  std::uint64_t sequence = 0;
  std::string state;         // "key: value" lines, as the instance wrote them
  std::string stale_reason;  // empty while the instance runs
};

// The name of the publication of process `pid` in its folder.
std::string publication_name(int pid);

// Every publication in `folder`, live and stale, the first started first.
// Empty, with a one-line reason, when the folder is missing, cannot be
// trusted, or holds none; a file that cannot be trusted or read is left out
// (its reason is the one given when nothing else is found).
std::vector<Publication> read_publications(const std::filesystem::path& folder, std::string* why);

// The picture of a publication in a screen model (for the renderer).
void show_publication(const Publication& p, Screen& screen);

}  // namespace dos
