// posix/smb_link.h: the connection of the SMB side to its servers.
//
// One libsmbclient context per process, made at the first use of a remote
// drive (never before, so that an interpreter held in reserve and copied by
// clone() shares no connection with its copies). The credentials come from
// the file KORVANE_SMB_AUTH names, in smbclient's authentication-file form
// ("username = ...", "password = ...", optional "domain = ..."): a file that
// others than its owner may read or write is refused, and the drive is not
// ready. Without KORVANE_SMB_AUTH the drives are reached as guest. Credentials
// in the mapping itself (smb://user:pass@host/...) are refused, so that no
// password stands in the environment.
//
// Each drive has a state: up, or down with the reason (server not reachable,
// logon refused, share missing, folder missing, no credentials). A drive found
// down is not asked again for a second: its operations raise 71 at once. A
// change of state is told once through drive_news() (remote.h).
//
// Everything here is called with the side's lock held (smb_side.cc).
#pragma once

#include <libsmbclient.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host_fs.h"
#include "platform/posix/errors.h"

namespace dos::host::smb {

// The context, made on first use; nullptr when libsmbclient cannot make one.
SMBCCTX* context();

// Sets (or, with an empty mapping, clears) the mapping of `drive`. A mapping
// that is no smb://HOST[:PORT]/SHARE[/FOLDER] leaves the drive down, with
// the reason told.
void map_drive(int drive, const std::string& mapping);
bool mapped(int drive);

// The URL of a place (its names percent-encoded), and of its drive's server
// and share, for comparing two places.
std::string url_of(const Place& p);
std::string share_of(int drive);

// Raises 71 while the drive is down; looks again once the second is over.
void need_up(int drive);
// True when the drive can be had now (looked at again when it was down).
bool check_up(int drive);

// The share mode the next open sends.
void share_mode(smbc_share_mode mode);

// True for an errno that says the connection is gone or cannot be made.
bool connection_lost(int errnum);
// Raises the DOS number of a failed call on `drive`: a lost connection marks
// the drive down (71), anything else goes through the one error table.
[[noreturn]] void raise_failure(int drive, posix::HostOp op, int errnum);
// The same as a number, for the calls that report rather than raise.
int failure_number(int drive, posix::HostOp op, int errnum) noexcept;

Status status_from(const struct stat& st);

}  // namespace dos::host::smb
