// The request cycle and the poll of the request folder.
#include <cstdint>
#include <memory>

#include "main/cycle.h"
#include "main/publish.h"
#include "main/trap.h"
#include "platform/drives.h"
#include "platform/keyboard.h"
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

// The size of the file found, from positions 27 to 30 of FindBuffer.
std::uint32_t found_size() {
  std::uint32_t size = 0;
  for (int p = 30; p >= 27; --p) size = size * 256 + static_cast<std::uint32_t>(first_code(mid(FindBuffer, p, 1)));
  return size;
}

// The host folder of RequestDir, where it is or where it would appear.
std::filesystem::path request_folder() {
  const Text dir = length(RequestDir) > 3 ? left(RequestDir, length(RequestDir) - 1) : RequestDir;
  return drives().resolve(drives().full_path(dir)).path;
}

// While the folder cannot be watched, the same host path is tried on every
// pass, and found anew (a scan of its parent, for a name in other capitals)
// on every tenth, about once a second.
std::filesystem::path g_folder;
int g_until_resolve = 0;

void watch_request_folder() {
  if (!g_watch) g_watch = std::make_unique<FolderWatch>();
  if (g_watch->watching()) return;
  if (g_until_resolve-- <= 0) {
    g_until_resolve = 9;
    step([] { g_folder = request_folder(); });
  }
  g_watch->watch(g_folder);
}

}  // namespace

void disable_idle_waiting() { g_idle_waiting = false; }

void wait_idle() {
  if (!g_idle_waiting) return;
  watch_request_folder();
  g_watch->wait();
}

bool poll_for_request() {
  for (;;) {
    step([] { g_key = poll_key(); });
    step([] { g_key_code = static_cast<Int16>(g_key.empty() ? 0 : first_code(g_key)); });
    if (test([] { return g_key_code == 3; })) return false;
    step([] { FindBuffer = repeat(128, 0); });
    // The search is handed FindBuffer itself as its result area.
    step([] { find_first(join(join(RequestDir, "LAN?????.REQ"), char_of(0)), FindBuffer); });
    step([] { g_size = found_size(); });
    if (test([] { return g_size != 0; })) return true;
    wait_idle();
  }
}

void request_cycle() {
  if (g_idle_waiting) watch_request_folder();
  for (;;) {
    SHOWDRV();
    bool taken = false;
    while (!taken) {
      if (!poll_for_request()) return;
      taken = translate_request();
      // A request still held by its writer waits as one without content.
      if (!taken) wait_idle();
    }
    note_request_taken();
    run_and_complete();
    note_request_finished();
  }
}

}  // namespace korvane
