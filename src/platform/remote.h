// remote.h: drives reached through a file server rather than a host folder.
//
// A drive mapped onto a URL of a file server (KORVANE_DRIVE_F=smb://HOST/SHARE/DIR)
// is a remote drive: the host-file layer (host_fs.h, host_file.h) hands every
// operation on its places, and on the handles opened there, to the remote
// side installed for it, and keeps its own Linux side for host folders. The
// hooks in the layer are marked "remote side" and do nothing else.
//
// Calling sequence: a program that can reach servers installs its side once
// at start, before the drives are set (use_smb_drives(), platform/smb.h);
// set_drive_folder() then maps each remote drive onto the side. Without a
// side, a remote drive is a drive that is not ready (71), and drive_news()
// says why once.
//
// A remote handle is a descriptor of ours (close-on-exec, on /dev/null) that
// the side keeps its open file under, so that it is never taken by a host
// file and is told apart by a look into the side's table.
//
// The side raises the numbers of the one error table, as the Linux side
// does: 53, 76, 75, 70 (a sharing violation the server reports), 61, 57,
// 25, and 71 while the server, the share, the logon or the drive's folder
// cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/host_fs.h"

namespace dos::host {

// True for a drive mapping that names a file server (it starts with "smb://").
bool is_remote_folder(std::string_view folder);

class RemoteSide {
 public:
  virtual ~RemoteSide() = default;

  // Drives: `url` is the mapping as given; an empty url unmaps.
  virtual void map(int drive, const std::string& url) = 0;
  // The server, the share, the logon and the folder can be had now.
  virtual bool ready(int drive) = 0;

  // Looking things up (host_fs.h has the rules).
  virtual Status status_of(const Place& p) = 0;
  virtual std::optional<Found> find_name(const Place& dir, std::string_view dos_name) = 0;
  virtual std::optional<std::string> find_spelling(const Place& dir, std::string_view dos_name) = 0;

  // Folders: a handle of the folder's listing, or -1 when `p` is no folder.
  virtual Handle open_folder(const Place& p) = 0;
  virtual void each(Handle folder, const std::function<bool(const Entry&)>& take, std::uint32_t from,
                    std::int64_t cookie) = 0;
  virtual Status entry_status(Handle folder, std::string_view name) = 0;

  // Files.
  virtual Handle open_read(const Place& p, Status* st) = 0;
  virtual Handle open_append(const Place& p, Status* st) = 0;
  virtual Opened open_host(const HostPath& where, OpenKind kind,
                           const std::function<void(const FileId&)>& own_check) = 0;
  virtual void remove_file(const Place& p) = 0;
  virtual void make_folder(const Place& p) = 0;
  virtual void remove_folder(const Place& p) = 0;
  // False when the two places are not on one share of one server.
  virtual bool rename_entry(const Place& from, const Place& to, bool replace) = 0;
  virtual std::uint64_t free_bytes(const Place& p) = 0;

  // New files (host_fs.h NewFile): a hidden temporary name beside the
  // destination, renamed into place at commit; false from commit() when
  // `replace` is false and the name exists by now (the file is dropped).
  virtual Handle new_file(const Place& destination) = 0;
  virtual bool commit(Handle h, const Stamp* mtime, bool replace) = 0;
  virtual void discard(Handle h) noexcept = 0;

  // Data on remote handles; the int results are 0 or the DOS number.
  virtual bool owns(Handle h) = 0;
  virtual std::size_t read_some(Handle h, char* buf, std::size_t size) = 0;
  virtual std::size_t read_at(Handle h, char* buf, std::size_t size, std::uint64_t offset) = 0;
  virtual int write_all(Handle h, const char* data, std::size_t size, std::size_t& done) noexcept = 0;
  virtual bool seek_to(Handle h, std::uint64_t offset) = 0;
  virtual int cut(Handle h, std::uint64_t length) noexcept = 0;
  virtual int close(Handle h) noexcept = 0;
  // A file held open here cannot be deleted by anyone, us included, until
  // it is closed (the server shares no deletion with our opens).
  virtual bool deletion_waits_for_close() const = 0;
};

// The side installed, or nullptr.
void set_remote_side(RemoteSide* side);
RemoteSide* remote_side();

// Hooks of the layer: the side that serves a drive or a handle, or nullptr
// for the host's own.
RemoteSide* remote_drive(int drive);
inline RemoteSide* remote_handle(Handle h) {
  RemoteSide* side = remote_side();
  return side != nullptr && h >= 0 && side->owns(h) ? side : nullptr;
}

// Marks a drive remote (set_drive_folder does it) or not.
void mark_remote_drive(int drive, bool remote);
// True when a side is installed and a drive is remote: the interpreters this
// program starts must then have the side too (platform/smb.h).
bool serving_remote_drives();

// Connects now to the servers of the remote drives (each drive looked at
// once), so that a later operation does not wait for the logon: an
// interpreter held in reserve does it while it waits. Never raises.
void connect_remote_drives();

// What happened to the remote drives since the last call, one line each, for
// the operator (a server not reachable, a logon refused, a share or folder
// missing, a drive back): each said once when it happens, never per request,
// and never with a password.
std::vector<std::string> drive_news();
// The side's own news go in here.
void tell_drive_news(std::string line);

}  // namespace dos::host
