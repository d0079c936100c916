// The SMB side of the host-file layer (remote.h): each operation on a place
// of a drive mapped onto an SMB share is one or a few libsmbclient calls, with
// the share mode of the open set on the context just before it (libsmbclient
// reads it at each open). The server enforces the modes between all its
// clients; a sharing violation comes back as EBUSY, which is 70.
//
// What reaches the server when (the protocol's own flushes): every write is
// answered by the server once it has written the data (smbc_write waits for
// each reply); smbc_close sends the CLOSE and waits for it; a rename or
// deletion is done when its reply comes. libsmbclient offers no FLUSH call,
// so stable storage on the server before the reply is the share's setting
// ("sync always = yes", or "strict sync = yes" with a client that flushes).
//
// libsmbclient is not safe for threads: one lock serialises the calls of a
// process (a copy's worker threads may read a source here).
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/names.h"
#include "platform/policy.h"
#include "platform/remote.h"
#include "platform/smb.h"
#include "platform/posix/smb_link.h"

namespace dos::host {

namespace {

using posix::HostOp;

constexpr char kCtrlZ = 26;
constexpr std::uint64_t kCtrlZTail = 128;
// A temporary name older than this on the server's clock is a leftover of a
// writer that was killed (a live writer holds its file deny-read-write, so
// that it cannot be deleted anyway; the margin covers the moment between its
// close and its rename).
constexpr std::int64_t kStaleTempSeconds = 10;

// The newest of the times the server gives for an entry: its making, its
// last access, its last write and its change. A writer between its close and
// its rename has just given its file the source's write time, which the
// server reports as the change time too (a copy of a file a day old looks a
// day old there), and the access time of that moment: only a file none of
// whose times is recent is a leftover.
std::int64_t newest_time(const libsmb_file_info& e, const struct stat& st) {
  return std::max({static_cast<std::int64_t>(e.btime_ts.tv_sec), static_cast<std::int64_t>(st.st_atim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_sec)});
}

struct Listed {
  std::string name;
  Status status;
};

struct Open {
  enum class What { kFile, kFolder, kNew } what = What::kFile;
  int drive = -1;
  SMBCFILE* file = nullptr;
  std::vector<Listed> listing;  // a folder's entries, read at its open
  Place destination;            // a new file's destination
  Place temp;                   // and its temporary name
};

class SmbSide final : public RemoteSide {
 public:
  void map(int drive, const std::string& url) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    smb::map_drive(drive, url);
  }

  bool ready(int drive) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return smb::check_up(drive);
  }

  Status status_of(const Place& p) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return stat_of(p);
  }

  std::optional<Found> find_name(const Place& dir, std::string_view dos_name) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // SMB servers match names without regard to case themselves: the DOS
    // spelling finds the entry however the server spells it.
    if (dos_name.find('/') != std::string_view::npos) return std::nullopt;
    const Status st = stat_of(dir.child(dos_name));
    if (st.kind == Kind::kMissing) return std::nullopt;
    return Found{std::string(dos_name), st};
  }

  std::optional<std::string> find_spelling(const Place& dir, std::string_view dos_name) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!is_dos_name(dos_name)) return std::nullopt;
    if (stat_of(dir.child(dos_name)).kind == Kind::kMissing) return std::nullopt;
    return std::string(dos_name);
  }

  Handle open_folder(const Place& p) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SMBCCTX* c = live(p.drive);
    const std::string url = smb::url_of(p);
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(c)(c, url.c_str());
    if (dir == nullptr) {
      if (smb::connection_lost(errno)) smb::raise_failure(p.drive, HostOp::kOpenRead, errno);
      return -1;
    }
    Open o;
    o.what = Open::What::kFolder;
    o.drive = p.drive;
    struct stat st {};
    while (const libsmb_file_info* e = smbc_getFunctionReaddirPlus2(c)(c, dir, &st)) {
      const std::string_view name = e->name != nullptr ? e->name : "";
      if (name.empty() || name == "." || name == "..") continue;
      o.listing.push_back(Listed{std::string(name), smb::status_from(st)});
    }
    smbc_getFunctionClosedir(c)(c, dir);
    return keep(std::move(o));
  }

  void each(Handle folder, const std::function<bool(const Entry&)>& take, std::uint32_t, std::int64_t) override {
    // The listing was read whole at the open: no cookie is needed to go on,
    // and the places count from the folder's first entry, as without one.
    std::vector<Listed> listing;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      listing = find(folder).listing;
    }
    for (std::uint32_t i = 0; i < listing.size(); ++i)
      if (!take(Entry{listing[i].name, i, 0})) return;
  }

  Status entry_status(Handle folder, std::string_view name) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const Listed& l : find(folder).listing)
      if (l.name == name) return l.status;
    return Status{};
  }

  Handle open_read(const Place& p, Status* st) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return open_file(p, O_RDONLY, SMBC_SHAREMODE_DENY_NONE, HostOp::kOpenRead, st);
  }

  Handle open_append(const Place& p, Status* st) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    check_change_at(p);
    const Handle h = open_file(p, O_RDWR, SMBC_SHAREMODE_DENY_NONE, HostOp::kOpenRead, st);
    if (!seek(h, 0, SEEK_END)) fail_on(h, HostOp::kIo);
    return h;
  }

  Opened open_host(const HostPath& where, OpenKind kind, const std::function<void(const FileId&)>& own_check) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    switch (kind) {
      case OpenKind::kReadDenyWrite: return open_claim(where, own_check);
      case OpenKind::kReadExclusive: return open_shared(where, O_RDONLY, SMBC_SHAREMODE_DENY_ALL, own_check);
      case OpenKind::kWriteExclusive: return open_output(where, false, own_check);
      case OpenKind::kAppendCompat: return open_output(where, true, own_check);
    }
    raise(err::kPathFileAccess);
  }

  void remove_file(const Place& p) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    check_change_at(p);
    const Status st = stat_of(p);
    if (st.kind == Kind::kMissing) raise(err::kFileNotFound);
    if (st.kind != Kind::kFile || st.read_only) raise(err::kPathFileAccess);
    SMBCCTX* c = live(p.drive);
    const std::string url = smb::url_of(p);
    if (smbc_getFunctionUnlink(c)(c, url.c_str()) != 0) smb::raise_failure(p.drive, HostOp::kDelete, errno);
  }

  void make_folder(const Place& p) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    check_change_at(p);
    SMBCCTX* c = live(p.drive);
    const std::string url = smb::url_of(p);
    if (smbc_getFunctionMkdir(c)(c, url.c_str(), 0777) != 0) smb::raise_failure(p.drive, HostOp::kMake, errno);
  }

  void remove_folder(const Place& p) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    check_change_at(p);
    const Status st = stat_of(p);
    if (st.kind == Kind::kMissing) raise(err::kPathNotFound);
    if (st.kind != Kind::kFolder) raise(err::kPathFileAccess);
    SMBCCTX* c = live(p.drive);
    const std::string url = smb::url_of(p);
    if (smbc_getFunctionRmdir(c)(c, url.c_str()) == 0) return;
    // A folder that still holds something reads as DOS's "not a folder, or not empty".
    if (errno == ENOTEMPTY || errno == EEXIST) raise(err::kPathNotFound);
    smb::raise_failure(p.drive, HostOp::kMake, errno);
  }

  bool rename_entry(const Place& from, const Place& to, bool replace) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (remote_drive(to.drive) != this || smb::share_of(from.drive) != smb::share_of(to.drive)) return false;
    check_change_at(from);
    check_change_at(to);
    // libsmbclient's rename replaces a name that is there (it deletes it and
    // renames again), so a rename that may not replace looks first.
    if (!replace && stat_of(to).kind != Kind::kMissing) raise(err::kPathFileAccess);
    rename_now(from, to);
    return true;
  }

  std::uint64_t free_bytes(const Place& p) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SMBCCTX* c = live(p.drive);
    const std::string url = smb::url_of(p);
    struct statvfs v {};
    if (smbc_getFunctionStatVFS(c)(c, const_cast<char*>(url.c_str()), &v) != 0) return 0;
    // libsmbclient gives bytes per sector as the block size and sectors per
    // allocation unit as the fragment size.
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_bsize * std::max<std::uint64_t>(v.f_frsize, 1);
  }

  Handle new_file(const Place& destination) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    check_change_at(destination);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const Place temp = destination.parent().child(temp_name());
      SMBCFILE* f = open_raw(temp, O_RDWR | O_CREAT | O_EXCL, SMBC_SHAREMODE_DENY_ALL);
      if (f == nullptr && errno == EEXIST) continue;
      if (f == nullptr) smb::raise_failure(destination.drive, HostOp::kMake, errno);
      Open o;
      o.what = Open::What::kNew;
      o.drive = destination.drive;
      o.file = f;
      o.destination = destination;
      o.temp = temp;
      const Handle h = keep(std::move(o));
      sweep_stale_temps(h);
      return h;
    }
    raise(err::kPathFileAccess);
  }

  bool commit(Handle h, const Stamp* mtime, bool replace) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Open& o = find(h);
    const Place temp = o.temp, destination = o.destination;
    const int drive = o.drive;
    SMBCCTX* c = smb::context();
    // The file is closed before its rename: the server renames only a file
    // that no open denies deletion, and ours would.
    const int closed = smbc_getFunctionClose(c)(c, o.file);
    const int close_errno = errno;
    o.file = nullptr;
    try {
      if (closed != 0) smb::raise_failure(drive, HostOp::kWrite, close_errno);
      if (mtime != nullptr) set_time(temp, *mtime);
      if (!replace && stat_of(destination).kind != Kind::kMissing) {
        drop_temp(h);
        return false;
      }
      rename_now(temp, destination);
    } catch (...) {
      drop_temp(h);
      throw;
    }
    forget(h);
    return true;
  }

  void discard(Handle h) noexcept override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    drop_temp(h);
  }

  bool owns(Handle h) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return opens_.count(h) != 0;
  }

  std::size_t read_some(Handle h, char* buf, std::size_t size) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Open& o = find(h);
    SMBCCTX* c = smb::context();
    const ssize_t n = smbc_getFunctionRead(c)(c, o.file, buf, size);
    if (n < 0) fail_on(h, HostOp::kIo);
    return static_cast<std::size_t>(n);
  }

  std::size_t read_at(Handle h, char* buf, std::size_t size, std::uint64_t offset) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Open& o = find(h);
    SMBCCTX* c = smb::context();
    const off_t was = smbc_getFunctionLseek(c)(c, o.file, 0, SEEK_CUR);
    if (was < 0 || !seek(h, offset, SEEK_SET)) fail_on(h, HostOp::kIo);
    const ssize_t n = smbc_getFunctionRead(c)(c, o.file, buf, size);
    const int e = errno;
    if (!seek(h, static_cast<std::uint64_t>(was), SEEK_SET) || n < 0) fail_on(h, HostOp::kIo, n < 0 ? e : errno);
    return static_cast<std::size_t>(n);
  }

  int write_all(Handle h, const char* data, std::size_t size, std::size_t& done) noexcept override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    done = 0;
    const auto it = opens_.find(h);
    if (it == opens_.end()) return err::kDeviceIoError;
    SMBCCTX* c = smb::context();
    while (done < size) {
      const ssize_t n = smbc_getFunctionWrite(c)(c, it->second.file, data + done, size - done);
      if (n < 0) return smb::failure_number(it->second.drive, HostOp::kWrite, errno);
      if (n == 0) return err::kDiskFull;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  bool seek_to(Handle h, std::uint64_t offset) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return seek(h, offset, SEEK_SET);
  }

  int cut(Handle h, std::uint64_t length) noexcept override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const auto it = opens_.find(h);
    if (it == opens_.end()) return err::kDeviceIoError;
    SMBCCTX* c = smb::context();
    if (smbc_getFunctionFtruncate(c)(c, it->second.file, static_cast<off_t>(length)) == 0) return 0;
    return smb::failure_number(it->second.drive, HostOp::kWrite, errno);
  }

  int close(Handle h) noexcept override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const auto it = opens_.find(h);
    if (it == opens_.end()) return err::kDeviceIoError;
    if (it->second.what == Open::What::kNew) {
      drop_temp(h);
      return 0;
    }
    int result = 0;
    if (it->second.file != nullptr) {
      SMBCCTX* c = smb::context();
      if (smbc_getFunctionClose(c)(c, it->second.file) != 0)
        result = smb::failure_number(it->second.drive, HostOp::kIo, errno);
      it->second.file = nullptr;
    }
    forget(h);
    return result;
  }

  bool deletion_waits_for_close() const override { return true; }

 private:
  // The context, once the drive is known to be up (71 otherwise).
  SMBCCTX* live(int drive) {
    smb::need_up(drive);
    SMBCCTX* c = smb::context();
    if (c == nullptr) raise(err::kDiskNotReady);
    return c;
  }

  Status stat_of(const Place& p) {
    SMBCCTX* c = live(p.drive);
    const std::string url = smb::url_of(p);
    struct stat st {};
    errno = 0;
    if (smbc_getFunctionStat(c)(c, url.c_str(), &st) == 0) return smb::status_from(st);
    if (smb::connection_lost(errno)) smb::raise_failure(p.drive, HostOp::kOpenRead, errno);
    return Status{};
  }

  // The rule of the run on changes, judged on the folder of `p` and what is
  // under its name. A share has no folders held here: the folders above are
  // its places, asked by name; and a file's second names are not told.
  void check_change_at(const Place& p) {
    const Status dir = stat_of(p.parent());
    if (dir.kind != Kind::kFolder) raise(err::kPathNotFound);
    const Status entry = p.is_root() ? Status{} : stat_of(p);
    ChangeAt c;
    c.drive = p.drive;
    c.folder = dir.id;
    c.name = p.name();
    c.entry = entry.kind;
    c.entry_id = entry.id;
    c.entry_links = 1;
    const Place start = p.parent();
    c.above = [this, start](const std::function<bool(const FileId&)>& take) {
      for (Place up = start; !up.is_root();) {
        up = up.parent();
        const Status s = stat_of(up);
        if (s.kind != Kind::kFolder || !take(s.id)) return;
      }
    };
    check_change(c);
  }

  SMBCFILE* open_raw(const Place& p, int flags, smbc_share_mode mode) {
    SMBCCTX* c = live(p.drive);
    const std::string url = smb::url_of(p);
    smb::share_mode(mode);
    errno = 0;
    return smbc_getFunctionOpen(c)(c, url.c_str(), flags, 0666);
  }

  // A regular file opened with `flags` and `mode`; `st` gets its status.
  Handle open_file(const Place& p, int flags, smbc_share_mode mode, HostOp op, Status* st) {
    SMBCFILE* f = open_raw(p, flags, mode);
    if (f == nullptr) smb::raise_failure(p.drive, op, errno == EISDIR ? EACCES : errno);
    Open o;
    o.drive = p.drive;
    o.file = f;
    const Handle h = keep(std::move(o));
    struct stat s {};
    SMBCCTX* c = smb::context();
    // A handle opened for writing alone may not read its attributes: the
    // name tells them then, the open holding the file meanwhile.
    if (smbc_getFunctionFstat(c)(c, f, &s) != 0 && smbc_getFunctionStat(c)(c, smb::url_of(p).c_str(), &s) != 0) {
      const int e = errno;
      close_locked(h);
      smb::raise_failure(p.drive, op, e);
    }
    if (!S_ISREG(s.st_mode)) {
      close_locked(h);
      raise(err::kPathFileAccess);
    }
    if (st != nullptr) *st = smb::status_from(s);
    return h;
  }

  // A refused open whose file we hold ourselves is ours to judge (55 or 70).
  void judge_own(const Place& p, const std::function<void(const FileId&)>& own_check) {
    const Status st = stat_of(p);
    if (st.kind != Kind::kMissing) own_check(st.id);
  }

  Handle checked(Handle h, const FileId& id, const std::function<void(const FileId&)>& own_check) {
    try {
      own_check(id);
    } catch (...) {
      close_locked(h);
      throw;
    }
    return h;
  }

  // The request's open: read and write access, deny-write, so that the open
  // held for the request's cycle is its claim between all clients of the
  // server, and the holder can empty it before its close (it cannot be
  // deleted while held). A file we may not write is opened for reading.
  Opened open_claim(const HostPath& where, const std::function<void(const FileId&)>& own_check) {
    if (!where.exists) raise(err::kFileNotFound);
    Status st;
    Handle h = -1;
    try {
      h = open_file(where.place, O_RDWR, SMBC_SHAREMODE_DENY_WRITE, HostOp::kOpenRead, &st);
    } catch (const DosError& e) {
      if (e.number() == err::kPermissionDenied) judge_own(where.place, own_check);
      if (e.number() != err::kPathFileAccess) throw;
      h = open_shared_handle(where.place, O_RDONLY, SMBC_SHAREMODE_DENY_WRITE, own_check, &st);
    }
    return Opened{checked(h, st.id, own_check), st.id, std::nullopt};
  }

  Handle open_shared_handle(const Place& p, int flags, smbc_share_mode mode,
                            const std::function<void(const FileId&)>& own_check, Status* st) {
    try {
      return open_file(p, flags, mode, HostOp::kOpenRead, st);
    } catch (const DosError& e) {
      if (e.number() == err::kPermissionDenied) judge_own(p, own_check);
      throw;
    }
  }

  Opened open_shared(const HostPath& where, int flags, smbc_share_mode mode,
                     const std::function<void(const FileId&)>& own_check) {
    if (!where.exists) raise(err::kFileNotFound);
    Status st;
    const Handle h = open_shared_handle(where.place, flags, mode, own_check, &st);
    return Opened{checked(h, st.id, own_check), st.id, std::nullopt};
  }

  // The batch (deny-read-write) and the log (deny-none), made when missing;
  // the batch keeps its old content until the first write-out cuts it.
  Opened open_output(const HostPath& where, bool append, const std::function<void(const FileId&)>& own_check) {
    if (where.exists && where.kind != Kind::kFile) raise(err::kPathFileAccess);
    check_change_at(where.place);
    const HostOp op = append ? HostOp::kOpenAppend : HostOp::kOpenWrite;
    Status st;
    Handle h = -1;
    try {
      h = open_file(where.place, (append ? O_RDWR : O_WRONLY) | O_CREAT,
                    append ? SMBC_SHAREMODE_DENY_NONE : SMBC_SHAREMODE_DENY_ALL, op, &st);
    } catch (const DosError& e) {
      if (e.number() == err::kPermissionDenied) judge_own(where.place, own_check);
      throw;
    }
    checked(h, st.id, own_check);
    if (st.read_only) {
      close_locked(h);
      raise(err::kPathFileAccess);
    }
    Opened o{h, st.id, std::nullopt};
    if (!append) {
      if (st.size > 0) o.cut_at = 0;
      return o;
    }
    if (st.size > 0) o.cut_at = ctrl_z_in_tail(h, st.size);
    if (!seek(h, o.cut_at.value_or(st.size), SEEK_SET)) fail_on(h, op);
    return o;
  }

  // Where an append starts: on the first Ctrl-Z of the last 128 bytes, else the end.
  std::optional<std::uint64_t> ctrl_z_in_tail(Handle h, std::uint64_t size) {
    const std::uint64_t n = std::min(size, kCtrlZTail);
    char tail[kCtrlZTail];
    if (!seek(h, size - n, SEEK_SET)) fail_on(h, HostOp::kOpenAppend);
    SMBCCTX* c = smb::context();
    std::uint64_t got = 0;
    while (got < n) {
      const ssize_t r = smbc_getFunctionRead(c)(c, find(h).file, tail + got, n - got);
      if (r < 0) fail_on(h, HostOp::kOpenAppend);
      if (r == 0) break;
      got += static_cast<std::uint64_t>(r);
    }
    for (std::uint64_t i = 0; i < got; ++i)
      if (tail[i] == kCtrlZ) return size - n + i;
    return std::nullopt;
  }

  bool seek(Handle h, std::uint64_t offset, int whence) {
    const auto it = opens_.find(h);
    if (it == opens_.end() || it->second.file == nullptr) return false;
    SMBCCTX* c = smb::context();
    return smbc_getFunctionLseek(c)(c, it->second.file, static_cast<off_t>(offset), whence) >= 0;
  }

  // Raises the failure of a call on the open `h` (errno by default); a file
  // whose open failed on the way is closed first.
  [[noreturn]] void fail_on(Handle h, HostOp op, int errnum = errno) {
    const int drive = find(h).drive;
    raise(smb::failure_number(drive, op, errnum));
  }

  void rename_now(const Place& from, const Place& to) {
    SMBCCTX* c = live(from.drive);
    const std::string a = smb::url_of(from), b = smb::url_of(to);
    if (smbc_getFunctionRename(c)(c, a.c_str(), c, b.c_str()) == 0) return;
    smb::raise_failure(from.drive, errno == ENOENT ? HostOp::kDelete : HostOp::kMake, errno);
  }

  void set_time(const Place& p, const Stamp& mtime) {
    SMBCCTX* c = smb::context();
    const std::string url = smb::url_of(p);
    struct timeval times[2] {};
    ::gettimeofday(&times[0], nullptr);
    times[1].tv_sec = static_cast<time_t>(mtime.sec);
    times[1].tv_usec = static_cast<suseconds_t>(mtime.nsec / 1000);
    // The data is whole without it: a time the server will not set leaves
    // the file with the time it was made, and the copy stands.
    (void)smbc_getFunctionUtimes(c)(c, url.c_str(), times);
  }

  // A name no 8.3 name can be: it starts with a dot and is longer than 12.
  static std::string temp_name() {
    static std::atomic<std::uint64_t> base = [] {
      std::uint64_t r = 0;
      const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::read(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(time(nullptr));
      if (fd >= 0) ::close(fd);
      return r;
    }();
    char name[40];
    std::snprintf(name, sizeof name, ".~kv%016llx.tmp", static_cast<unsigned long long>(base++));
    return name;
  }

  static bool is_temp_name(std::string_view name) {
    if (name.size() != 24 || name.substr(0, 4) != ".~kv" || name.substr(20) != ".tmp") return false;
    return name.substr(4, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos;
  }

  // Temporary names left by writers that were killed, in the folder of the
  // new file `h`, once per folder and process: a leftover is one whose
  // every time is older, by the server's own clock (our new file's change
  // time), than the margin, and that the server lets us delete (a live
  // writer's open shares no deletion). Nothing is raised: a leftover stays
  // for later.
  void sweep_stale_temps(Handle h) {
    const Open& o = find(h);
    const std::string folder = smb::url_of(o.destination.parent());
    if (!swept_.insert(folder).second) return;
    SMBCCTX* c = smb::context();
    struct stat now {};
    if (smbc_getFunctionFstat(c)(c, o.file, &now) != 0) return;
    SMBCFILE* dir = smbc_getFunctionOpendir(c)(c, folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    struct stat st {};
    while (const libsmb_file_info* e = smbc_getFunctionReaddirPlus2(c)(c, dir, &st)) {
      const std::string_view name = e->name != nullptr ? e->name : "";
      if (is_temp_name(name) && name != o.temp.name() && S_ISREG(st.st_mode) &&
          newest_time(*e, st) + kStaleTempSeconds < now.st_ctim.tv_sec)
        stale.emplace_back(name);
    }
    smbc_getFunctionClosedir(c)(c, dir);
    for (const std::string& name : stale) {
      const std::string url = smb::url_of(o.destination.parent().child(name));
      (void)smbc_getFunctionUnlink(c)(c, url.c_str());
    }
  }

  // A new file given up: closed, its temporary name removed (one that cannot
  // be removed now is swept by a later writer), forgotten.
  void drop_temp(Handle h) noexcept {
    const auto it = opens_.find(h);
    if (it == opens_.end()) return;
    SMBCCTX* c = smb::context();
    if (c != nullptr) {
      if (it->second.file != nullptr) (void)smbc_getFunctionClose(c)(c, it->second.file);
      it->second.file = nullptr;
      const std::string url = smb::url_of(it->second.temp);
      (void)smbc_getFunctionUnlink(c)(c, url.c_str());
    }
    forget(h);
  }

  void close_locked(Handle h) noexcept {
    const auto it = opens_.find(h);
    if (it == opens_.end()) return;
    SMBCCTX* c = smb::context();
    if (c != nullptr && it->second.file != nullptr) (void)smbc_getFunctionClose(c)(c, it->second.file);
    it->second.file = nullptr;
    forget(h);
  }

  // Each open lives under a descriptor of its own, so that its number is
  // never a host file's.
  Handle keep(Open o) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      SMBCCTX* c = smb::context();
      if (o.file != nullptr && c != nullptr) (void)smbc_getFunctionClose(c)(c, o.file);
      raise(err::kTooManyFiles);
    }
    opens_[fd] = std::move(o);
    return fd;
  }

  Open& find(Handle h) {
    const auto it = opens_.find(h);
    if (it == opens_.end()) raise(err::kDeviceIoError);
    return it->second;
  }

  void forget(Handle h) noexcept {
    opens_.erase(h);
    ::close(h);
  }

  // Recursive: the rule of the run on changes, judged inside a call, looks
  // at drives again.
  std::recursive_mutex lock_;
  std::unordered_map<Handle, Open> opens_;
  std::set<std::string> swept_;
};

}  // namespace

void use_smb_drives() {
  static SmbSide side;
  set_remote_side(&side);
}

}  // namespace dos::host
