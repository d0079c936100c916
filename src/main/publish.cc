// The instance's publication: its state, kept by the request cycle's hooks,
// and the screen model, written at each present() that has news.
#include "main/publish.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "main/korvane.h"
#include "main/trap.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/process.h"
#include "platform/publication.h"
#include "platform/screen.h"
#include "platform/search.h"
#include "platform/share.h"

namespace korvane {

using namespace dos;

namespace {

struct State {
  std::int64_t started = 0;
  long done = 0;
  long failed = 0;
  long kept = 0;
  long queue = 0;
  std::int64_t oldest_since = 0;  // 0: none waiting
  Text current;
  std::int64_t current_since = 0;
  bool ran = false;
  int exit_status = -1;
  Text waiting_for;
  std::int64_t waiting_since = 0;
  std::optional<Holder> holder;
  bool said_something = false;  // the run in hand printed a line (a failure's message)
  std::string folder;
  Text request_folder_missing;
  std::string drives_not_ready;
  int drives_not_ready_count = 0;
};

State g_state;
Publisher g_publisher;
std::uint64_t g_generation = 0;
bool g_dirty = true;
std::string g_text;
std::chrono::steady_clock::time_point g_counted{};
bool g_ever_counted = false;
bool g_service = false;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A value stays on its line, whatever bytes a path or a program name holds.
std::string one_line(std::string value) {
  for (char& c : value) {
    if (c == '\n' || c == '\r') c = '?';
  }
  return value;
}

// Any program may name itself: only printable ASCII of its name is shown,
// so that no name sends a terminal control sequence.
std::string printable_name(const std::string& program) {
  std::string name;
  for (unsigned char c : program) name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return name;
}

std::string when(std::int64_t t) { return t == 0 ? "" : std::to_string(t); }

// Runs `what` through the trap and gives ErrCode back as it was.
template <class F>
void quietly(F&& what) {
  const auto kept = ErrCode;
  step(what);
  ErrCode = kept;
}

// Counts the requests with content besides the one in hand: through the
// request folder's order where the poll keeps one, else from a listing.
void count_queue() {
  g_counted = std::chrono::steady_clock::now();
  g_ever_counted = true;
  const Text in_hand = length(g_state.current) > length(RequestDir) ? mid(g_state.current, length(RequestDir) + 1, 13)
                                                                     : Text();
  g_state.queue = 0;
  g_state.oldest_since = 0;
  // Counted as they come: a long queue makes no list of its own.
  quietly([&] {
    find_each(join(RequestDir, "LAN?????.REQ"), [&](const FoundFile& f) {
      if (f.size == 0 || f.name == in_hand) return true;
      ++g_state.queue;
      if (g_state.oldest_since == 0 || f.mtime < g_state.oldest_since) g_state.oldest_since = f.mtime;
      return true;
    });
  });
  g_dirty = true;
}

bool count_is_old() {
  return !g_ever_counted || std::chrono::steady_clock::now() - g_counted >= std::chrono::seconds(1);
}

void on_present() {
  if (!g_publisher.is_open()) return;
  const std::uint64_t generation = screen().generation();
  if (generation == g_generation && !g_dirty) return;
  if (g_dirty) g_text = published_state();
  if (!g_publisher.publish(screen(), g_text)) return;
  g_generation = generation;
  g_dirty = false;
}

std::vector<std::filesystem::path> drive_folders() {
  std::vector<std::filesystem::path> folders;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (drives().exists(letter)) folders.push_back(drives().folder(letter));
  }
  return folders;
}

}  // namespace

void publish_start() {
  g_state = {};
  g_state.started = now();
  std::error_code ec;
  g_state.folder = std::filesystem::canonical(std::filesystem::current_path(ec), ec).string();
  std::string why;
  const std::filesystem::path folder = own_runtime_folder();
  g_service = !runtime_folder_from_service_manager().empty();
  if (!g_publisher.open(folder, drive_folders(), &why)) {
    error_line("korvane: the screen is not published: " + why, Priority::kWarning);
    return;
  }
  g_dirty = true;
  set_present_listener(on_present);
  on_present();
}

void publish_end() {
  if (!g_publisher.is_open()) return;
  on_present();
  set_present_listener(nullptr);
  // A service's runtime folder is systemd's to remove; by hand, nothing stays behind.
  g_publisher.close_ended(!g_service);
}

// The queue is counted anew (a listing of the request folder) once the
// request's interpreter has run, never between the take and its start: the
// count waits for the batch, the batch does not wait for the count.
void note_request_taken() {
  g_state.current = RequestPath;
  g_state.current_since = now();
  g_state.ran = false;
  if (g_state.queue > 0 && --g_state.queue == 0) g_state.oldest_since = 0;
  g_dirty = true;
}

void note_run_ended(bool ran) {
  g_state.ran = ran;
  g_state.exit_status = ran ? last_exit_status() : -1;
  if (count_is_old()) count_queue();
}

void note_run_message() { g_state.said_something = true; }

void note_line_refused() { g_state.said_something = true; }

void note_waiting(const Text& target) {
  if (count_is_old()) count_queue();
  if (target == g_state.waiting_for && g_state.waiting_since != 0) return;
  g_state.waiting_for = target;
  g_state.waiting_since = now();
  g_state.holder.reset();
  quietly([&] { g_state.holder = find_holder(drives().resolve(drives().full_path(target)).place); });
  if (g_state.holder) g_state.holder->program = printable_name(g_state.holder->program);
  g_dirty = true;
}

Text waiting_phrase() {
  if (g_state.waiting_since == 0) return {};
  const Holder h = g_state.holder.value_or(Holder{});
  return holder_phrase(g_state.waiting_for, h.pid, h.program);
}

void note_request_folder_missing(const Text& where) {
  if (where == g_state.request_folder_missing) return;
  g_state.request_folder_missing = where;
  g_dirty = true;
}

void note_drives_not_ready(const std::string& drives, int count) {
  if (drives == g_state.drives_not_ready) return;
  g_state.drives_not_ready = drives;
  g_state.drives_not_ready_count = count;
  g_dirty = true;
}

void note_wait_over() {
  if (g_state.waiting_since == 0) return;
  g_state.waiting_for.clear();
  g_state.waiting_since = 0;
  g_state.holder.reset();
  g_dirty = true;
}

void note_request_finished() {
  note_wait_over();
  if (g_state.current.empty()) return;
  if (g_state.ran) {
    ++g_state.done;
    // A batch's own commands are silenced: a line it printed is a failure's
    // message (the exit status tells only of a destination left unfinished).
    if (g_state.exit_status != 0 || g_state.said_something) ++g_state.failed;
  } else {
    ++g_state.kept;
  }
  g_state.current.clear();
  g_state.current_since = 0;
  g_state.ran = false;
  g_state.said_something = false;
  g_dirty = true;
}

Text holder_phrase(const Text& target, int pid, const std::string& program) {
  // A holder that could not be ruled out (the share test fails closed) is
  // named by the reason, so that no wait goes on without one.
  if (pid == 0 && !program.empty()) return target + ", held as far as can be seen: " + printable_name(program);
  if (pid == 0) return join(target, ", held by another program");
  std::string name = printable_name(program);
  if (name.empty()) name = "a program";
  return target + ", held by " + name + " (pid " + std::to_string(pid) + ")";
}

std::string published_state() {
  const State& s = g_state;
  std::string out;
  const auto line = [&](const char* key, const std::string& value) {
    out += key;
    out += ": ";
    out += one_line(value);
    out += '\n';
  };
  line("folder", s.folder);
  line("started", when(s.started));
  line("requests-done", std::to_string(s.done));
  line("requests-failed", std::to_string(s.failed));
  line("requests-kept", std::to_string(s.kept));
  line("queue", std::to_string(s.queue));
  line("oldest-waiting-since", when(s.oldest_since));
  line("current", s.current);
  line("current-since", when(s.current_since));
  line("waiting-for", s.waiting_for);
  line("waiting-since", when(s.waiting_since));
  line("holder-pid", s.holder ? std::to_string(s.holder->pid) : "");
  line("holder-program", s.holder ? s.holder->program : "");
  line("request-folder-missing", s.request_folder_missing);
  line("drives-not-ready", s.drives_not_ready);
  line("drives-not-ready-count", std::to_string(s.drives_not_ready_count));
  return out;
}

}  // namespace korvane
