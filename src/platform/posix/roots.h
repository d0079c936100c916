// posix/roots.h: the held root descriptor of each drive.
//
// A drive's root is opened once, by the folder it is mapped onto, when it is
// mapped (set_drive_folder): links on that path are the operator's and are
// followed then, and never again. After that the root changes only by
// recheck_roots() (korvane, once per poll pass), which asks for the folder
// under the root's canonical path without following any link, or by roots
// handed down from korvane (take_handed_roots(), in an interpreter korvane
// started): such an interpreter never opens a root by a path at all.
//
// Root descriptors are O_PATH folders, close-on-exec, kept at kRootDescriptorBase
// or above so that the descriptors an interpreter is started with (0 to 2,
// the hand-over socket at 3, the few after it) never take their numbers.
// Nothing here raises.
#pragma once

#include <string>
#include <vector>

#include "platform/host_fs.h"

namespace dos::posix {

inline constexpr int kRootDescriptorBase = 64;

// The drive's root descriptor; -1 with errno ENOENT when the drive has none
// (not mapped, or not ready).
int root_fd(int drive);

// The kernel's name of the drive's root folder (the prefix an absolute link
// must have to stay inside the drive); empty when unknown.
std::string root_path(int drive);

// A held root, as handed to an interpreter.
struct HeldRoot {
  int drive = -1;
  int fd = -1;
  host::FileId id;
};
std::vector<HeldRoot> held_roots();

}  // namespace dos::posix
