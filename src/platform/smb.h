// smb.h: drives on SMB shares, reached through libsmbclient.
//
// use_smb_drives() installs the SMB side of the host-file layer (remote.h)
// for drives mapped as KORVANE_DRIVE_<L>=smb://HOST[:PORT]/SHARE[/FOLDER],
// before the drives are set. Only programs linked with the SMB side have it
// (korvane-smb, korvane-cmd-smb); the calling sequence, the credentials and the
// opens it sends are in posix/smb_link.h and posix/smb_side.cc.
//
// The opens of files.h go to the server with their share modes, so that the
// server enforces them between all its clients:
//   kReadDenyWrite   read and write access, deny-write (the request claim:
//                    read-only access where write access is refused)
//   kWriteExclusive  write access, deny-read-write
//   kReadExclusive   read access, deny-read-write (the destination test)
//   kAppendCompat    read and write access, deny-none
// and every other open (a copy's source, a batch read by the interpreter)
// read access, deny-none. A sharing violation the server reports is 70.
// Nothing here raises.
#pragma once

namespace dos::host {

void use_smb_drives();

// The interpreter a program with the SMB side starts for its batches, in
// place of korvane-cmd, when a drive is on an SMB share.
inline constexpr const char* kSmbInterpreter = "korvane-cmd-smb";

// The program korvane hands over to when a drive is on an SMB share: the
// same korvane with the SMB side. korvane itself is built without it, so
// that the SMB client's libraries (some 12 MB resident) are loaded only
// where a drive needs them.
inline constexpr const char* kSmbKorvane = "korvane-smb";

// For a program built without the SMB side (korvane, and korvane-cmd, linked
// static): when the environment maps a drive onto an SMB share, runs
// `program` (the same program with the side, beside the running binary) in
// its place, with the same arguments, environment and descriptors. Returns
// only when there is no such drive or that program cannot be started; the
// drive is then not ready.
void run_smb_side_if_needed(char** argv, const char* program);

}  // namespace dos::host
