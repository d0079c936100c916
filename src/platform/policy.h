// policy.h: what the commands of a run may change.
//
// Run by hand, korvane-cmd may change every drive. A run that korvane starts
// is told two things in its environment, and the host-file layer holds every
// change to them at the moment of the change, on the folder it holds:
//   KORVANE_WRITABLE=<letters>  only these drives (and letters mapped onto the
//                               same host folder) may be changed; every other
//                               drive is write-protected (19);
//   KORVANE_PROTECT=<patterns>  full DOS patterns separated by ";" (for
//                               instance C:\REQ\LAN?????.REQ): a name of that
//                               folder that matches may be neither written,
//                               cut, renamed nor deleted (70, "Access denied").
// A change is the making, replacing, appending to, renaming or deleting of a
// file, and the making or removing of a folder.
#pragma once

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
// Raises 19 when the drive may not be changed, 70 when `name` in the folder
// `folder` (its identity, from the held descriptor) is protected.
void check_change(int drive, const FileId& folder, std::string_view name);
}  // namespace host

}  // namespace dos
