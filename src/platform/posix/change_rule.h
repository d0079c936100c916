// posix/change_rule.h: the run's rule on changes (policy.h), judged on the
// folder the layer holds.
//
// check_change_at() gathers what the rule looks at from the held folder
// `dir` of place `p`: the folder's identity, what is under p's name now (a
// link not followed) and, when asked, the folders above it, walked by ".."
// from the held folder itself (so by what they are, never by a path). Raises
// what host::check_change() raises.
#pragma once

#include "platform/host_fs.h"

namespace dos::posix {

void check_change_at(int dir, const host::Place& p);

}  // namespace dos::posix
