// What korvane serves, and what keeps it from serving, said once per change.
#include "main/served.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "main/cycle.h"
#include "main/publish.h"
#include "main/trap.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/host_fs.h"

namespace korvane {

using namespace dos;

namespace {

constexpr auto kLongWait = std::chrono::seconds(5);

std::optional<bool> g_request_folder_there;  // not known before the first look
std::array<bool, 26> g_not_ready{};
// The destination waited for, since when, and whether its wait was said.
Text g_waited;
std::chrono::steady_clock::time_point g_wait_began{};
bool g_wait_told = false;

std::string drive_name(int drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// The request folder below its drive's folder as the DOS path spells it:
// where it would be when no folder on the way is there yet.
std::string composed_host_form() {
  std::filesystem::path p = drives().folder(RequestDir[0]);
  std::string rest = RequestDir.substr(2);
  while (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (!rest.empty()) p /= rest;
  return shown_host_path(p);
}

// The drives mapped, each with its folder: "C: /etc/korvane/site, D: /srv/cd".
std::string mapped_drives() {
  std::string out;
  for (int d = 0; d < 26; ++d) {
    const char letter = static_cast<char>('A' + d);
    if (!drives().exists(letter)) continue;
    if (!out.empty()) out += ", ";
    out += drive_name(d) + " " + shown_host_path(drives().folder(letter));
  }
  return out.empty() ? "none" : out;
}

// The --status keys of the drives not ready: "D: /srv/cd; E: /srv/cd2".
void publish_drives() {
  std::string list;
  int count = 0;
  for (int d = 0; d < 26; ++d) {
    const char letter = static_cast<char>('A' + d);
    if (!g_not_ready[static_cast<std::size_t>(d)] || !drives().exists(letter)) continue;
    if (!list.empty()) list += "; ";
    list += drive_name(d) + " " + shown_host_path(drives().folder(letter));
    ++count;
  }
  note_drives_not_ready(list, count);
}

// Each drive of a host folder whose folder could not be had at start.
void tell_drives_not_ready() {
  for (int d = 0; d < 26; ++d) {
    const char letter = static_cast<char>('A' + d);
    if (!drives().exists(letter)) continue;
    const std::string fault = host::drive_fault(d);
    g_not_ready[static_cast<std::size_t>(d)] = !fault.empty();
    if (fault.empty()) continue;
    say("Drive " + drive_name(d) + " not ready (" + fault + "): " + shown_host_path(drives().folder(letter)),
         kWarningColour, Priority::kWarning);
  }
  publish_drives();
}

}  // namespace

void say(const std::string& line, Int16 colour, Priority priority) {
  const auto kept = ErrCode;
  step([&] { LineText = line; });
  add_activity(colour, line, priority);
  ErrCode = kept;
}

std::string drives_shown(const dos::List<Text, 26>& list) {
  std::string out;
  for (int i = 1; i <= 26; ++i) {
    if (list.at(i).empty()) continue;
    if (!out.empty()) out += ' ';
    out += list.at(i);
  }
  return out.empty() ? "none" : out;
}

std::string request_folder_host_form() {
  std::string out;
  const auto kept = ErrCode;
  step([&] { out = shown_host_path(host_path_of(request_folder())); });
  if (out.empty()) step([&] { out = composed_host_form(); });
  ErrCode = kept;
  return out;
}

void announce_service() {
  g_request_folder_there.reset();
  note_request_folder_missing({});
  // Service output only: on a terminal the screen shows what is served.
  plain_line("korvane serves the request folder " + RequestDir + " (" + request_folder_host_form() + "); drives " +
             mapped_drives());
  tell_drives_not_ready();
}

void note_request_folder(bool there) {
  if (g_request_folder_there == there) return;
  // A folder there at the first look is what the start line named already.
  const bool first = !g_request_folder_there.has_value();
  g_request_folder_there = there;
  // The state comes before the host folder, which the box may cut.
  const std::string host = request_folder_host_form();
  if (there) {
    note_request_folder_missing({});
    if (!first) say("Request folder " + RequestDir + " found: " + host, kActivityColour, Priority::kInfo);
    return;
  }
  note_request_folder_missing(RequestDir + " (" + host + ")");
  say("Request folder " + RequestDir + " missing: " + host, kInterpreterColour, Priority::kFailure);
}

void request_folder_changed() {
  g_request_folder_there.reset();
  note_request_folder_missing({});
}

void note_drive(int drive, bool ready) {
  if (drive < 0 || drive >= 26 || g_not_ready[static_cast<std::size_t>(drive)] == !ready) return;
  g_not_ready[static_cast<std::size_t>(drive)] = !ready;
  publish_drives();
}

void note_long_wait() {
  const Text phrase = waiting_phrase();
  if (phrase.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (phrase != g_waited) {
    g_waited = phrase;
    g_wait_began = now;
    g_wait_told = false;
  }
  if (g_wait_told || now - g_wait_began < kLongWait) return;
  g_wait_told = true;
  say("Waiting for " + phrase, kWarningColour, Priority::kWarning);
}

void note_wait_ended(bool free) {
  if (g_wait_told && free) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - g_wait_began);
    const std::size_t comma = g_waited.find(", held");
    say(g_waited.substr(0, comma) + " free after " + std::to_string(waited.count()) + " s", kActivityColour,
         Priority::kInfo);
  }
  g_waited.clear();
  g_wait_told = false;
}

}  // namespace korvane
