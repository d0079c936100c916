// share.h: what other programs hold open, learnt at the moment of an open.
//
// Linux programs take no locks, so the sharing modes of the four opens are
// emulated by asking the kernel whether another process has the file open
// for writing (kNoWriters, the deny-write open) or open at all (kNoOpeners,
// the exclusive opens). The primary means is a lease taken on our own
// descriptor and released at once; when the kernel refuses the lease for that
// file (not its owner and no lease right, or a file system without leases) a
// scan of the other processes' descriptors and mappings takes its place.
// Our own process never counts as another program: the open table of files.h
// checks our own opens first. The test is a look at one moment, not a lock.
//
// Nothing here raises. posix/share.h has the descriptor-level call.
#pragma once

#include <filesystem>

#include "platform/host_fs.h"
#include <optional>
#include <string>
#include <string_view>

namespace dos {

enum class ShareTest {
  kNoWriters,  // nobody else has the file open for writing (or mapped writable)
  kNoOpeners,  // nobody else has the file open in any way (or mapped)
};

enum class ShareMeans { kLease, kProcScan };

// Tests and benchmarks: always use one means (nullopt: lease, scan on refusal).
void force_share_means(std::optional<ShareMeans> means);
// The means the most recent test actually used.
ShareMeans last_share_means();
// The test fails closed: when a holder cannot be ruled out (/proc cannot be
// read, the file cannot be looked at), the file counts as held, and this says
// why, for the wait to show; empty when the last test saw everything it had
// to see.
std::string_view unseen_holder_reason();

// True when another process holds the host file `path` in a way the test
// refuses, or when it cannot be opened for the test; false when it is not there.
bool held_by_other(const std::filesystem::path& path, ShareTest test);

// A destination that another program has open for writing is not replaced
// under it, which would leave that program writing to a file no name leads
// to: NewFile's commit, a NewFile made to replace a file, and a rename that
// replaces one raise 70 instead, a sharing violation as DOS gives it. The
// writer is seen as the deny-write test sees it (a read lease refused, else
// the scan of /proc); one that cannot be ruled out only (a scan that cannot
// see everything) does not refuse the copy. This gives the letter of the
// drive of the last such refusal, once (nullopt when the last 70 was none).
std::optional<char> take_sharing_violation();

// Who holds a file: the first other process that the scan of /proc finds with
// the file at `place` open or mapped, and its program name (/proc/<pid>/comm).
// When a holder cannot be ruled out (unseen_holder_reason()), pid is 0 and
// `program` says why. nullopt when none is in sight (non-root, other users'
// processes are not).
struct Holder {
  int pid = 0;
  std::string program;
};
std::optional<Holder> find_holder(const host::Place& place);

}  // namespace dos
