// host_fs.h: every access to the files and folders of a drive.
//
// Each drive's folder is opened once as a held descriptor, its root, and never
// again by a path (recheck_roots() asks without following links). A place
// on a drive is the drive and the host names below its root; every operation
// resolves it again at the moment of use, relative to the root, with the
// kernel enforcing the confinement: a symbolic link whose target stays inside
// the drive is followed, any other (leading out, absolute, through /proc) is
// refused by the kernel during that very open, never by an earlier check of
// ours. So a client of the share that swaps names for links while a command
// runs can only change which file inside the drive is reached.
//
// Changes act on a held descriptor of the parent folder (delete, rename, make
// and remove folders, link a new file). Opens never block (a FIFO or a device
// cannot hold us), and only regular files are data and only folders are
// folders: a FIFO, socket or device node is Kind::kOther, seen but refused
// with 75 ("Access denied") when opened as a file or used as a folder.
//
// Calling sequence: set_drive_folder() for each drive at start (Drives does
// it; an interpreter korvane started takes korvane's roots first,
// take_handed_roots()); then places come from Drives::resolve() or from
// Folder listings.
//
// Raises the numbers of the one error table (posix/errors.cc): 53 no such
// file, 76 no such folder on the way, 75 refused (read-only, a link that
// leads out, a FIFO or device as a file, a folder where a file is meant),
// 70 held in a way that refuses us, 71 a drive folder that is not there,
// 61 no room, 57 a read failure, 25 a write failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos::host {

using Handle = int;  // an open file, or -1

// A file's identity, the same for every name and link that leads to it.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};

struct Stamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
};

enum class Kind { kMissing, kFile, kFolder, kOther };

struct Status {
  Kind kind = Kind::kMissing;
  std::uint64_t size = 0;
  Stamp mtime;
  Stamp ctime;             // the last change of the file or its entry (a write, a rename, a new link)
  bool read_only = false;  // no write permission bit at all
  FileId id;
};

// A place on a drive: the host names below the drive's root, joined by "/".
struct Place {
  int drive = -1;   // 0 for A:
  std::string rel;  // empty for the root
  Place child(std::string_view name) const;
  Place parent() const;
  std::string_view name() const;  // the last name; empty for the root
  bool is_root() const { return rel.empty(); }
  bool operator==(const Place&) const = default;
};

// --- Drive roots -------------------------------------------------------------

// Maps drive `drive` (0 for A:) onto `folder` and opens its root now, by that
// path: links on it are followed this once (they are the operator's). A
// folder that cannot be opened leaves the drive not ready. Mapping a drive
// again onto the folder it holds keeps its root. An empty folder unmaps. In
// an interpreter that took the roots korvane handed it, nothing is opened:
// the folder is only its name.
void set_drive_folder(int drive, const std::filesystem::path& folder);
// The drive has a root. A root is never opened again by a path: only
// recheck_roots() changes it.
bool drive_ready(int drive);
// Why a drive of a host folder has no root, in a few words ("no such
// folder", "not a folder", or the system's own text); empty when it has one,
// and for a drive on a file server (remote.h tells of those).
std::string drive_fault(int drive);
// The host folder a drive was mapped onto, for messages; never opened by
// this name after the mapping.
const std::filesystem::path& drive_folder(int drive);

// What recheck_roots() found of one drive: the folder under its path is
// another one now (taken as the root), the drive is not ready (the path leads
// through a link, or to nothing: the root is let go), or ready again.
struct RootNews {
  enum class What { kNewFolder, kNotReady, kReady };
  int drive = -1;
  What what = What::kNewFolder;
  std::string path;  // the canonical path asked
};
// Asks, for every mapped drive, what is at the canonical path of its root
// (the path the kernel named when it was opened) without following any link
// (openat2 RESOLVE_NO_SYMLINKS, or a walk with O_NOFOLLOW), and compares it
// with the root held by device and inode. Costs one open and one status call
// per mapped drive. Returns what changed; never raises.
std::vector<RootNews> recheck_roots();

// korvane hands its roots to every interpreter it starts: the descriptors
// stay open across the start (process.cc), and the variable kRootsVariable
// names them ("C:64,D:65"; a mapped drive left out is not ready).
inline constexpr const char* kRootsVariable = "KORVANE_ROOTS";
// The value of kRootsVariable for the roots held now.
std::string handed_roots();
// In an interpreter: takes the roots kRootsVariable names, when it is set
// (true); from then on no drive's root is opened by a path. A descriptor that
// is no folder leaves its drive not ready.
bool take_handed_roots();
// True once take_handed_roots() took the roots.
bool roots_handed();

// --- Looking things up ---------------------------------------------------------

// What is at `p`, links followed inside the drive. A link leading out, a
// dangling link and a name that is not there are all kMissing. Never raises
// for the place itself; 71 when the drive is not ready.
Status status_of(const Place& p);

// The host entry that DOS name `dos_name` (capitals, no path) means in folder
// `dir`: the exact spelling when something visible is there, else the first
// valid 8.3 name equal without regard to case that is visible, with what is
// there (links followed inside the drive). nullopt when none.
//
// A spelling that differs only in case (a "case twin") is found without
// reading the folder when that is cheaper: a name's twins differ only in its
// ASCII letters, at most 11, so there are at most 2^11 - 1 other spellings,
// each asked of the held folder with one status call (a link not followed),
// a cost that does not grow with the folder. The rule: the twins are probed
// when twin_probe_cost() is no more than folder_listing_cost(), else the
// folder is listed once. Two twins or more (rare) need the folder's order:
// then it is listed.
struct Found {
  std::string name;
  Status status;
};
std::optional<Found> find_name(const Place& dir, std::string_view dos_name);
// find_name() for a name whose exact spelling the caller has just looked up
// and found missing: only its case twins are looked for.
std::optional<Found> find_twin(const Place& dir, std::string_view dos_name);

// Where the kernel's notices already tell every name of one folder (korvane's
// watch of its request folder, platform/watch.h), its watch can answer for
// the case twins of a name at once, in place of the probes: twins_of() gives
// every entry of `dir` whose spelling differs from `dos_name` (a valid 8.3
// name in capitals) only in the case of ASCII letters, as the folder is when
// it is asked, or nullopt when it cannot tell (another folder, notices lost,
// no watch). find_name() asks the source set here first.
class TwinSource {
 public:
  virtual ~TwinSource() = default;
  virtual std::optional<std::vector<std::string>> twins_of(const Place& dir, std::string_view dos_name) = 0;
};
// Sets the source, or none (nullptr). The source outlives its setting.
void set_twin_source(TwinSource* source);

// The host spelling of DOS name `dos_name` among all entries of folder `dir`,
// visible to the DOS side or not (a link is not followed): the exact spelling
// when an entry has it, else the first listed case twin. Always by probing
// (listing only when two twins or more are there); nullopt when none, when
// `dos_name` is no valid 8.3 name, or when the folder cannot be reached.
std::optional<std::string> find_spelling(const Place& dir, std::string_view dos_name);

// Costs of the two ways to find case twins, in one unit: about one status
// call for a name that is not there (measured on ext4 by bench/bench_lookup:
// 2 to 6 microseconds, a listing 1.2 to 8 nanoseconds per byte of folder).
// Probing: one call per other spelling, 2^letters - 1. Listing: one unit per KiB of the
// folder's size (st_size), at least 4; 0 when the folder cannot be reached.
std::uint64_t twin_probe_cost(std::string_view dos_name);
std::uint64_t folder_listing_cost(const Place& dir);

// --- Listing --------------------------------------------------------------------

// One entry of a listing: valid for the call only.
struct Entry {
  std::string_view name;       // as the host spells it
  std::uint32_t place = 0;     // how many entries came before it
  std::int64_t next_cookie = 0;  // where a listing goes on after this entry
};

class Folder {
 public:
  // 76 when `p` is no folder (missing, a file, a link that leads out).
  static Folder open(const Place& p);
  // nullopt where open() would raise 76.
  static std::optional<Folder> try_open(const Place& p);
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  const Place& place() const { return place_; }
  // Every name but "." and "..", in the host's own order, streamed a little
  // at a time, until `take` returns false. A read error ends the names.
  // With a `cookie` (the next_cookie of the entry at place from - 1 of an
  // earlier listing of this folder) the names go on right after that entry,
  // their places counted on from `from`, without reading those before it.
  void each(const std::function<bool(const Entry&)>& take, std::uint32_t from = 0, std::int64_t cookie = 0) const;
  // The status of one entry of this folder, links followed inside the drive.
  Status entry_status(std::string_view name) const;

 private:
  Folder(Place p, int fd) : place_(std::move(p)), fd_(fd) {}
  Place place_;
  int fd_ = -1;
};

// --- Opening files -------------------------------------------------------------

// An open regular file of a drive (or a device handle of ours), closed with
// the object.
class File {
 public:
  File() = default;
  explicit File(Handle h) : h_(h) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  Handle handle() const { return h_; }
  Handle release();
  bool is_open() const { return h_ >= 0; }
  // Closes now; 0 or the DOS number of the failure.
  int close() noexcept;

 private:
  Handle h_ = -1;
};

// Opens an existing regular file for reading (53, 76, 75 as above). `st` gets
// its status, from the open file itself.
File open_read(const Place& p, Status* st = nullptr);

// Opens an existing regular file for appending, positioned at its end; the
// last name is never followed when it is a link (75), so that the file
// appended to is the one its folder lists. 53 when it is not there; 75 for a
// read-only file (no write bits), whoever runs us: root is refused too.
File open_append(const Place& p, Status* st = nullptr);

// --- Changes ---------------------------------------------------------------------

// Deletes the file at `p` (a link: the link itself): 53 not there, 75 read-only
// or a folder or refused.
void remove_file(const Place& p);

// The storage of a file whose last name is removed is given back when its
// last descriptor closes, and some file systems make that wait for the disk:
// ext4 without a journal, mounted with discard, discards the blocks there and
// then (0.06 to 0.4 ms for a small file on this project's machines). With
// hold_removed_files(true), remove_file() holds such a file (a regular file
// with storage and one name, on ext2/3/4) by a descriptor of its own
// (O_PATH) across the unlink: the name goes at once, the storage when
// release_removed_files() lets the files go, at a moment when the caller
// waits anyway (korvane: while an interpreter runs, and before it sleeps).
// At most kMostHeldRemoved are held; one more is let go at once. Neither
// raises.
inline constexpr std::size_t kMostHeldRemoved = 64;
void hold_removed_files(bool on);
void release_removed_files();
// Makes the folder `p`: 75 when the name is taken or the folder refuses it.
void make_folder(const Place& p);
// Removes the empty folder `p`: 76 when it is not there or not empty, 75 refused.
void remove_folder(const Place& p);
// Renames `from` to `to` (files or folders, between any drives of one file
// system); `replace` lets an existing file at `to` be replaced in the same
// step. Both folders are flushed to stable storage afterwards, and a file
// replaced keeps its storage until then. False, with
// nothing done, when the two lie on different file systems. 75 when the name
// is taken (without `replace`), 53 when `from` is gone, 70 when the file to
// be replaced is open for writing in another program (share.h).
bool rename_entry(const Place& from, const Place& to, bool replace);
// Flushes the folder that holds `p` to stable storage: the names it has and
// those it no longer has (a removal) outlive a power cut. 76 when the folder
// is gone, 25 (or 61) when the flush fails.
void flush_folder_of(const Place& p);
// Bytes free for us on the drive's file system at `p`; 0 when unknown.
std::uint64_t free_bytes(const Place& p);

// --- New files, made whole before they have a name --------------------------------

// A destination file in the making. Calling sequence:
//   NewFile f = NewFile::at(place, replacing);   // unnamed (or a hidden name)
//   pump(source, f.handle()) ...                  // the data
//   f.commit(&mtime);                             // flushed, then named
// A new destination is an unnamed file (O_TMPFILE) of the destination's folder
// until commit(), which flushes its data to stable storage, gives it its name
// in one step, flushes the file again (its inode, with the link count the
// name gave it: on ext4 without a journal nothing else writes that before
// the kernel's own writeback) and flushes the folder (or has it flushed by
// flush_folders()): then the file is on the disk whole, and before it no
// name exists. Replacing a file, or where the host has
// no unnamed files, the data goes to a temporary name that is no 8.3 name
// (".~kv<hex>.tmp", invisible to the DOS side) renamed over the destination;
// the file replaced is held open until the folder's flush, so that its
// storage is not given back (and discarded) before the rename is on the disk.
// Nothing ever writes through an existing name, so a link at the destination
// is replaced, not followed. The new file's mode is 0666 less the umask; no
// set-user-ID, set-group-ID or sticky bit is made or kept. A file that another
// program has open for writing is never replaced under it: at() with
// `replacing` and commit() raise 70 then (share.h, take_sharing_violation),
// and the file stays as it is.
// A NewFile destroyed uncommitted leaves nothing; so does SIGTERM, SIGINT,
// SIGHUP or SIGQUIT meanwhile (install_interrupt_handlers). Only a temporary
// name can outlive a writer killed outright (SIGKILL, a power cut before the
// rename): such a leftover is removed by a later NewFile that gives a
// temporary name in the same folder (a replacing copy, or any copy where the
// host has no unnamed files), once per folder and process, once no writer
// holds its lock and it is 2 seconds old. A new destination with an unnamed
// file leaves nothing when killed, so it reads no folder for leftovers.
class NewFile {
 public:
  // `replacing`: a file is known to be at the destination.
  static NewFile at(const Place& destination, bool replacing);
  // Only an unnamed file, for a destination known not to exist, safe to use
  // from worker threads: nullopt where the host has no unnamed files.
  static std::optional<NewFile> unnamed(const Place& destination);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  Handle handle() const { return fd_; }
  // Sets the time of last change (when given), flushes, names the file,
  // replacing whatever has the name, and flushes the folder.
  void commit(const Stamp* mtime);
  // commit() that never replaces: false (the file dropped) when the name
  // exists by now.
  bool commit_new(const Stamp* mtime);

 private:
  NewFile() = default;
  void discard() noexcept;
  int drive_ = -1;
  int folder_fd_ = -1;
  std::string name_;  // the destination's name in its folder
  std::string temp_;  // the temporary name, when the file has one
  int fd_ = -1;
};

// A new file's folder is flushed at commit(), or, once deferred, at the next
// flush_folders(): a command that names many files in one folder flushes it
// once. The caller flushes before it tells anyone the files are there (or
// removes the source of a move). Files replaced are held until their
// folder's flush, at most 256 at a time (the next flushes its folder at once).
void defer_folder_flushes(bool on);
// Flushes every folder a new file was named in since the last call (each
// once); all are tried, the first failure raised (25, or 61 for no room).
void flush_folders();

// Installs the signal handlers that remove a pending temporary file and end
// the process by the same signal. Signals ignored at start stay ignored.
void install_interrupt_handlers();

// For a run that must stop between two lines, never inside a command (a run
// for korvane): from defer_interrupts() on, SIGTERM, SIGINT and SIGHUP end
// nothing; each is noted, and stop_noted() is true from then on, so that the
// command in hand finishes and the run stops before its next line. SIGQUIT
// still ends the process at once, as above. Signals ignored at start stay
// ignored.
void defer_interrupts();
bool stop_noted();

// --- Data --------------------------------------------------------------------------

// The status of an open file; raises 57 when the host cannot tell it (a
// file of a remote drive, remote.h).
Status status_of_handle(Handle h);
// Bytes read into buf, 0 at the end; raises 57.
std::size_t read_some(Handle h, char* buf, std::size_t size);
// The same from `offset` of the file, its position left alone.
std::size_t read_at(Handle h, char* buf, std::size_t size, std::uint64_t offset);
// Writes all of `data`: raises 61 when the disk takes less than asked, 25 or
// the table's number for other failures.
void write_fully(Handle h, const char* data, std::size_t size);
// Appends the bytes of `from` (from its position) to `to`: up to `size` bytes
// when size >= 0, else to the end; with `text`, up to the first Ctrl-Z. Uses
// the kernel's copy between regular files, read and write elsewhere. Raises 57
// on a read failure and 61/25 on a write failure.
void pump(Handle from, Handle to, bool text, long long size);
// Moves the position to `offset` from the start; false when the handle cannot.
bool seek_to(Handle h, std::uint64_t offset);
// Cuts the file to `length`; raises on failure.
void cut_to(Handle h, std::uint64_t length);
// Flushes the file's data to stable storage; raises 25 (or 61) on failure.
void flush_data(Handle h);

// --- The interpreter's own channels ----------------------------------------------

// The null device, for reading or writing.
File open_null(bool for_writing);
// A second handle of the same open file (close-on-exec); -1 on failure.
Handle duplicate(Handle h);
// Writes as much of `s` as the channel takes; a reader gone is passed over.
// Returns the DOS number of a failure that lost data (61 no room), else 0.
int write_channel(Handle h, std::string_view s) noexcept;
// A file of our own in memory, for one command's output that the next reads.
File make_scratch();
// Opens a regular file named by a host path given on our command line (not
// a drive's file): the same rules as open_read().
File open_read_host(const std::filesystem::path& path);
// One byte from the channel: nullopt at its end or on failure.
std::optional<char> read_byte(Handle h);
bool is_terminal(Handle h);
// Processors this process may run on (its affinity).
unsigned usable_processors();
// A write to a pipe whose reader is gone fails instead of ending the process.
void ignore_broken_pipes();

}  // namespace dos::host
