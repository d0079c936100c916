// posix/change_rule.h: the run's rule on changes (policy.h), judged on the
// folder the layer holds.
//
// check_change_at() gathers what the rule looks at from the held folder
// `dir` of place `p`: the folder's identity, what is under p's name now (a
// link not followed; with `opened`, the file that descriptor holds instead)
// and, when asked, the folders above it, walked by ".." from the held folder
// itself (so by what they are, never by a path). Returns the identity of
// what it judged under the name (none when nothing is there), and its whole
// status in `seen` when given (st_mode 0 when nothing is there). Raises what
// host::check_change() raises.
#pragma once

#include <sys/stat.h>

#include "platform/host_fs.h"

namespace dos::posix {

host::FileId check_change_at(int dir, const host::Place& p, int opened = -1, struct stat* seen = nullptr);

}  // namespace dos::posix
