// The request cycle and the poll of the request folder.
#include <cstdint>
#include <memory>
#include <optional>

#include "main/cycle.h"
#include "main/kept.h"
#include "main/publish.h"
#include "main/request_rules.h"
#include "main/served.h"
#include "main/trap.h"
#include "platform/drives.h"
#include "platform/host_fs.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/search.h"
#include "platform/watch.h"

namespace korvane {

using namespace dos;

namespace {

Text g_key;
Int16 g_key_code = 0;
std::uint32_t g_size = 0;
bool g_idle_waiting = true;
std::unique_ptr<FolderWatch> g_watch;
// A request with content was passed over in the pass in hand (its writer
// still holds it, its batch could not be made, it was kept): the wait after
// the pass ends in time for another try even when nothing else changes.
bool g_try_again = false;
constexpr int kTryAgainMs = 1000;

// The size of the file found, from positions 27 to 30 of FindBuffer.
std::uint32_t found_size() {
  std::uint32_t size = 0;
  for (int p = 30; p >= 27; --p) size = size * 256 + static_cast<std::uint32_t>(first_code(mid(FindBuffer, p, 1)));
  return size;
}

// While the folder cannot be watched, the same place is tried on every
// pass, and found anew (a scan of its parent, for a name in other capitals)
// on every tenth, about once a second. The folder is watched by what it is,
// from the drive's held root, so that korvane watches the folder that its
// searches and its interpreters reach. The watch keeps the order in which
// the folder's requests became ready, and the poll's search takes it.
std::optional<host::Place> g_place;
int g_until_resolve = 0;

// Finds the request folder's place anew; true when a folder is there.
bool look_at_request_folder() {
  bool there = false;
  const auto kept = ErrCode;
  step([&] {
    const HostPath found = find_request_folder();
    g_place = found.place;
    there = found.exists && found.is_directory;
  });
  ErrCode = kept;
  return there;
}

void watch_request_folder() {
  if (!g_watch) g_watch = std::make_unique<FolderWatch>();
  if (g_watch->watching()) return;
  if (g_until_resolve-- <= 0) {
    g_until_resolve = 9;
    note_request_folder(look_at_request_folder());
  }
  if (!g_place) return;
  g_watch->watch(*g_place);
  g_watch->order(*g_place, "LAN?????.REQ");
  // A folder watched is there.
  if (g_watch->watching()) note_request_folder(true);
}

// The request folder's drive holds another folder now (or none): what was
// watched is of the old one.
void request_drive_changed() {
  if (g_watch) g_watch->forget();
  g_until_resolve = 0;
}

}  // namespace

HostPath find_request_folder() {
  // RequestDir without its last backslash (but for a drive's root).
  const Text dir = length(RequestDir) > 3 ? left(RequestDir, length(RequestDir) - 1) : RequestDir;
  return drives().resolve(drives().full_path(dir));
}

host::Place request_folder() { return find_request_folder().place; }

std::uint64_t request_room() {
  std::uint64_t room = 0;
  // Room that cannot be asked for is none: the request waits for its back-off.
  const auto kept = ErrCode;
  step([&] { room = host::free_bytes(request_folder()); });
  ErrCode = kept;
  return room;
}

void disable_idle_waiting() { g_idle_waiting = false; }

namespace {

// A backlog of at least this many requests makes the heap worth giving back
// once it is carried out (about 130 KB of the folder's record of names).
constexpr std::size_t kBacklogWorthGivingBack = 1000;

// The memory a backlog took is given back once the backlog is carried out,
// so that korvane's resident size after it is that of an idle korvane.
void give_back_after_backlog() {
  if (g_watch && g_watch->index().take_most_kept() >= kBacklogWorthGivingBack) give_back_free_memory();
}

}  // namespace

void watch_request_folder_anew() {
  request_drive_changed();
  request_folder_changed();
}

void wait_idle() {
  if (!g_idle_waiting) return;
  // What the last runs left is put away before we sleep: their interpreters
  // reaped, the storage of the requests removed given back.
  settle_interpreters();
  host::release_removed_files();
  give_back_after_backlog();
  watch_request_folder();
  g_watch->wait(g_try_again ? kTryAgainMs : FolderWatch::kNoTimeout);
}

namespace {

Text request_pattern() { return join(join(RequestDir, "LAN?????.REQ"), char_of(0)); }

// The name field of FindBuffer, up to its zero byte.
Text found_name() {
  const Text field = mid(FindBuffer, 31, 13);
  const int zero = search(field, char_of(0));
  return zero == 0 ? field : left(field, zero - 1);
}

// A request under a name that is no valid DOS name is passed over, and
// recorded once.
bool takeable_name() {
  const Text name = found_name();
  if (is_request_name(name)) return true;
  record_once(join(RequestDir, name), "passed over: no valid DOS name", Priority::kWarning);
  return false;
}

// A request kept because a disk was full is passed over until there is more
// room than at its last try, or its back-off has passed (main/kept.h); the
// pass after this one comes within a second, to look again.
bool due_again() {
  Text path;
  step([&] { path = join(RequestDir, found_name()); });
  // The room is asked for only for a request kept for want of it.
  if (!kept_for_room(path) || !waiting_for_room(path, request_room())) return true;
  g_try_again = true;
  return false;
}

}  // namespace

bool poll_for_request(bool go_on) {
  for (;;) {
    bool found = false;
    // A stop that came meanwhile is read by the poll at once, before any
    // other request is taken.
    if (go_on && test([] { return stop_pending(); })) go_on = false;
    if (go_on) {
      step([&] { found = find_next(request_pattern(), FindBuffer); });
    } else {
      step([] { g_key = poll_key(); });
      step([] { g_key_code = static_cast<Int16>(g_key.empty() ? 0 : first_code(g_key)); });
      if (test([] { return g_key_code == 3; })) return false;
      g_try_again = false;
      // KORVANE.CFG is read anew here, between requests, when asked to be.
      if (take_reload_request()) reload_configuration();
      // Each pass works on the drive folders as they are now.
      if (check_drive_roots()) request_drive_changed();
      step([] { FindBuffer = repeat(128, 0); });
      // The search is handed FindBuffer itself as its result area.
      step([] { find_first(request_pattern(), FindBuffer); });
      step([&] { found = first_code(mid(FindBuffer, 31, 1)) != 0; });
    }
    // The pass goes on past a request that has no content yet, or no valid
    // name, to the next match; it ends when the folder has no more.
    go_on = found;
    if (!found) {
      report_drive_news();
      wait_idle();
      continue;
    }
    // A request found says its folder is there, before the request is taken.
    note_request_folder(true);
    step([] { g_size = found_size(); });
    if (test([] { return g_size != 0; }) && takeable_name() && due_again()) return true;
  }
}

void request_cycle() {
  if (g_idle_waiting) watch_request_folder();
  bool go_on = false;  // the pass in hand goes on after the request in FindBuffer
  for (;;) {
    SHOWDRV();
    for (;;) {
      if (!poll_for_request(go_on)) return;
      go_on = true;
      if (translate_request()) break;
      g_try_again = true;  // held by its writer, or its batch not made: passed over in this pass
    }
    note_request_taken();
    // A request kept for a later round is passed over for the rest of the
    // pass; after one carried out, the next pass starts afresh, with the
    // oldest request.
    go_on = run_and_complete();
    if (go_on) g_try_again = true;
    note_request_finished();
  }
}

}  // namespace korvane
