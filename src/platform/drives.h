// drives.h: DOS drive letters mapped onto host folders, and DOS paths.
//
// KORVANE_DRIVE_<L>=<folder> maps drive L (A..Z); C: defaults to the working
// directory when not mapped. The current drive and directory are the drive
// whose folder holds the working directory (the deepest one) and the path
// below it. A DOS path is made full (drive, current directory, capitals) and
// resolved component by component inside the drive's folder, matching host
// names without regard to case (exact match first); host names that are no
// valid 8.3 name are invisible. ".." above a drive's root fails as a missing
// directory, so no DOS path ever leads out of its drive's folder.
//
// Making a path full, as DOS does: "/" counts as "\", each name is cut to 8
// characters and its extension to 3, trailing blanks of both are dropped, a
// trailing "\" is dropped. "." and ".." stay in the full path; resolve() takes
// them by name and gives the canonical DOS spelling in HostPath::dos_path.
//
// Every host name is looked up, and everything is later opened, through the
// host-file layer (host_fs.h), relative to the drive's held root: symbolic
// links inside a drive folder are followed only when their target lies inside
// the same drive folder, as the kernel judges at each open; any other link
// (pointing outside, absolute, or dangling) is invisible like a non-8.3 name.
// A mapped folder that cannot be opened is a drive that is not ready; each
// root is opened once, when the drive is mapped (host_fs.h).
//
// Raises: 52 empty name; 64 bad characters, a wildcard where none may stand,
// a name with two points, a full path over 129 bytes; 68 a drive that does not
// exist; 71 a drive whose folder is missing; 76 a directory on the way that
// does not exist (or ".." above the root).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_fs.h"
#include "platform/names.h"
#include "platform/text.h"

namespace dos {

inline constexpr std::size_t kMaxFullPath = 129;

struct HostPath {
  host::Place place;  // the host entry, or where it would be made
  bool exists = false;
  bool is_directory = false;  // exists and is a folder (links followed)
  host::Kind kind = host::Kind::kMissing;
  Text dos_path;  // the full DOS path without "." and ".."
  // What is there (links followed), when the lookup that found it saw it:
  // a caller that needs its identity asks for it again only without this.
  std::optional<host::FileId> id;
};

// korvane's current drive and directory (C:\ or C:\DIR), handed to the
// interpreters it starts beside its roots (host_fs.h, kRootsVariable).
inline constexpr const char* kCurrentVariable = "KORVANE_CURRENT";

class Drives {
 public:
  // Folder of each drive, index 0 for A:; an empty path is no drive.
  using Folders = std::array<std::filesystem::path, 26>;

  // From the environment and the working directory. Returns nullopt, with a
  // one-line reason in `why`, when no drive holds the working directory. In
  // an interpreter that took korvane's roots, kCurrentVariable gives the
  // current drive and directory instead.
  static std::optional<Drives> from_environment(std::string* why = nullptr);
  // The same from explicit folders and a working directory (no C: default).
  static std::optional<Drives> make(const Folders& folders, const std::filesystem::path& working_dir,
                                    std::string* why = nullptr);

  bool exists(char letter) const;
  const std::filesystem::path& folder(char letter) const;  // 68 when none
  int index(char letter) const;  // 0 for A:; 68 when no such drive
  char current_drive() const;
  Text current_directory() const;  // "\" or "\DIR\SUB"
  Text current_directory(char letter) const;  // of any drive; 68 when none

  // A drive change; 68 when the drive does not exist.
  void set_current_drive(char letter);
  // A directory change on the drive of `dos_dir` (any DOS path, made full
  // first); 76 when it is no existing directory, and the errors above.
  void set_current_directory(std::string_view dos_dir);

  // Drive, current directory and capitals put in; 52, 64, 68 as above.
  Text full_path(std::string_view name) const;
  // The same, but the last name may hold the wildcards ? and * (delete, search).
  Text full_pattern(std::string_view name) const;
  // The host place of a DOS path (made full first, so 52 and 64 as well);
  // 68, 71, 76 as above. A place that does not exist may still hold an
  // invisible host entry (a link out of the drive): the layer makes files
  // there only anew, never following a link.
  HostPath resolve(std::string_view full_dos_path) const;

 private:
  friend void set_drives(Drives d);
  // Maps each drive's folder in the host-file layer (and unmaps the others):
  // each root is opened then, once (host_fs.h).
  void map_roots() const;
  // The drives mapped onto `folders` (made canonical against `cwd`), every
  // current directory at its root.
  static Drives with_folders(const Folders& folders, const std::filesystem::path& cwd);
  // The drives of an interpreter that took korvane's roots: the current
  // drive and directory are korvane's, as kCurrentVariable names them, never
  // looked for by the working directory's path; nullopt when it names none.
  static std::optional<Drives> make_handed(const Folders& folders, const std::filesystem::path& cwd,
                                           std::string_view current);
  // make() with the working directory made canonical (`cwd_found`) or, when
  // it cannot be found, as given.
  static std::optional<Drives> make_in(const Folders& folders, const std::filesystem::path& cwd, bool cwd_found,
                                       std::string* why);
  Text make_full(std::string_view name, bool wildcards) const;
  std::size_t index_of(char letter) const;  // 68 when no such drive

  Folders folders_{};
  std::array<Text, 26> current_dirs_{};
  char current_ = 'C';
};

// The process-wide drives: set once at start; taken from the environment on
// first use when nobody set them (68 when no drive holds the working directory).
// Making or setting drives maps the host-file layer's drive roots.
Drives& drives();
void set_drives(Drives d);

// The host folder of a place, for the interpreter's working directory and for
// messages; never a way to reach the file.
std::filesystem::path host_path_of(const host::Place& p);

}  // namespace dos
