// policy.h: what the commands of a run may change.
//
// Run by hand, korvane-cmd may change every drive. A run that korvane starts
// is told two things in its environment, and the host-file layer holds every
// change to them at the moment of the change, on the folder it holds:
//   KORVANE_WRITABLE=<letters>  only these drives (and letters mapped onto the
//                               same host folder) may be changed; every other
//                               drive is write-protected (19), and so is its
//                               folder under every letter that reaches it (a
//                               drive folder nested in the request drive, and
//                               every folder below it);
//   KORVANE_PROTECT=<patterns>  full DOS patterns separated by ";" (for
//                               instance C:\REQ\LAN?????.REQ): a name of that
//                               folder that matches may be neither written,
//                               cut, renamed nor deleted (70, "Access denied").
// What korvane protects is protected by what it is, not by its name: the
// folders of the patterns and every folder above them up to their drive's
// root may not be renamed, moved or removed, under any name; and a file that
// is a protected file under another name (a hard link of KORVANE.CFG, of the
// log, of a request or a batch) may not be changed either, appending
// included. The folders and the files without wildcards are found at the
// first change; a file of several names about to be changed is compared with
// the files the patterns match in their folders then (rare, so cheap).
// A change is the making, replacing, appending to, renaming or deleting of a
// file, and the making or removing of a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/host_fs.h"

namespace dos {

namespace err {
// A drive the run may not change (DOS's write-protected disk).
inline constexpr int kWriteProtected = 19;
}  // namespace err

// Reads KORVANE_WRITABLE and KORVANE_PROTECT; the drives must be set first.
// The patterns are made full at once; their folders, and the roots of the
// drives, are looked up at the first change that needs them, so a run pays
// only for what it changes. Patterns whose folder cannot be found protect
// nothing (nothing can be made there either while it is missing: its folder
// is looked up again at a change).
void load_write_policy();
// Every drive writable and nothing protected again (tests).
void clear_write_policy();

// The letter of the drive of the last change refused with 19 ('?' if none).
char write_protected_drive();

namespace host {

// One change, as the host-file layer holds it: the folder it is made in
// (from the held descriptor), the name, what is there under the name now (a
// link not followed: a link is Kind::kOther) and the folders above.
struct ChangeAt {
  int drive = -1;
  FileId folder;
  std::string_view name;
  Kind entry = Kind::kMissing;
  FileId entry_id;
  std::uint64_t entry_links = 0;
  // Calls `take` with each folder above `folder`, the nearest first, until
  // it returns false or the top of the file system is reached.
  std::function<void(const std::function<bool(const FileId&)>& take)> above;
};

// Raises 19 when the drive may not be changed or the folder lies in the
// folder of a drive that may not (the letter of that drive then reads from
// write_protected_drive()), 70 when the name, or what is there under it, is
// protected.
void check_change(const ChangeAt& change);

}  // namespace host

}  // namespace dos
