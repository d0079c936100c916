// korvane --view and korvane --status: the instance found, its publication
// read, shown or printed.
#include "main/watch_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "main/publish.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/viewer.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

using Fields = std::map<std::string, std::string>;

Fields fields_of(const std::string& state) {
  Fields f;
  std::size_t at = 0;
  while (at < state.size()) {
    std::size_t end = state.find('\n', at);
    if (end == std::string::npos) end = state.size();
    const std::string line = state.substr(at, end - at);
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) f[line.substr(0, colon)] = line.substr(colon + 2);
    at = end + 1;
  }
  return f;
}

std::string field(const Fields& f, const std::string& key) {
  const auto it = f.find(key);
  return it == f.end() ? "" : it->second;
}

std::int64_t time_field(const Fields& f, const std::string& key) {
  return std::strtoll(field(f, key).c_str(), nullptr, 10);
}

// Seconds since a published time; empty when the time is not set.
std::string age(const Fields& f, const std::string& key, std::int64_t now) {
  const std::int64_t since = time_field(f, key);
  if (since == 0) return "";
  return std::to_string(now > since ? now - since : 0);
}

std::string iso_utc(std::int64_t t) {
  if (t == 0) return "";
  const std::time_t tt = static_cast<std::time_t>(t);
  char buf[32];
  const std::tm* tm = std::gmtime(&tt);
  if (!tm || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", tm) == 0) return "";
  return buf;
}

std::string utf8(const std::string& cp437) {
  std::string out;
  dos::append_cp437(out, cp437);
  return out;
}

std::string waiting_for(const Fields& f) {
  const std::string target = field(f, "waiting-for");
  if (target.empty()) return "";
  const int pid = std::atoi(field(f, "holder-pid").c_str());
  return utf8(holder_phrase(target, pid, field(f, "holder-program")));
}

bool is_folder_argument(std::string_view a) { return a.find('/') != std::string_view::npos || a == "." || a == ".."; }

// A service instance whose working directory is `dir`, among /run/korvane/*.
std::optional<fs::path> service_running_in(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dos::runtime_folder_of_service(""), ec), end; !ec && it != end; it.increment(ec)) {
    const auto p = dos::read_publication(it->path(), nullptr);
    if (p && p->stale_reason.empty() && fields_of(p->state)["folder"] == dir.string()) return it->path();
  }
  return std::nullopt;
}

WatchTarget folder_target(std::string_view argument) {
  WatchTarget t;
  std::error_code ec;
  const fs::path given = argument.empty() ? fs::current_path(ec) : fs::path(std::string(argument));
  const fs::path dir = fs::canonical(given, ec);
  if (ec) {
    t.why = "no folder " + given.string();
    return t;
  }
  t.label = dir.string();
  // Where this environment's instance would publish; failing that, where one
  // started with another environment does, or a service working there.
  const auto candidates = dos::runtime_folders_of_folder(dir);
  t.folder = candidates.front();
  for (const auto& c : candidates) {
    if (fs::exists(c / dos::kPublicationName, ec)) return {c, t.label, ""};
  }
  if (const auto service = service_running_in(dir)) t.folder = *service;
  return t;
}

std::string escape_label(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

int usage(const char* why) {
  std::fprintf(stderr, "korvane: %s\nusage: korvane --view [FOLDER|NAME]\n       korvane --status [--prometheus] [FOLDER|NAME]\n",
               why);
  return 2;
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// `status` once what was printed has reached standard output; else 1 with
// the reason, so that a script never takes a cut file for a whole one.
int printed(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "korvane: standard output cannot be written: %s\n", std::strerror(errno));
  return 1;
}

int run_status(const WatchTarget& t, bool prometheus) {
  std::string why = t.why;
  std::optional<dos::Publication> p;
  if (why.empty()) p = dos::read_publication(t.folder, &why);
  if (p && !p->stale_reason.empty()) why = t.label + ": " + p->stale_reason;
  const bool live = p && p->stale_reason.empty();
  if (prometheus) {
    std::fputs(prometheus_text(live ? &*p : nullptr, t.label, now()).c_str(), stdout);
    if (!live) std::fprintf(stderr, "korvane --status: %s\n", why.c_str());
    return printed(0);
  }
  if (!live) {
    std::fprintf(stderr, "korvane --status: %s\n", why.c_str());
    return 1;
  }
  std::fputs(status_lines(*p, t.label, now()).c_str(), stdout);
  return printed(0);
}

int run_view(const WatchTarget& t) {
  if (!t.why.empty()) {
    std::fprintf(stderr, "korvane --view: %s\n", t.why.c_str());
    return 1;
  }
  if (dos::stdout_is_terminal()) {
    dos::view_live(t.folder, t.label);
    return 0;
  }
  // No terminal: the picture once, as plain lines.
  std::string why;
  const auto p = dos::read_publication(t.folder, &why);
  if (p && !p->stale_reason.empty()) why = t.label + ": " + p->stale_reason;
  if (!p || !p->stale_reason.empty()) {
    std::fprintf(stderr, "korvane --view: %s\n", why.c_str());
    return 1;
  }
  std::fputs(dos::picture_lines(*p).c_str(), stdout);
  return printed(0);
}

}  // namespace

WatchTarget find_instance(std::string_view argument) {
  if (argument.empty() || is_folder_argument(argument)) return folder_target(argument);
  std::error_code ec;
  const fs::path service = dos::runtime_folder_of_service(argument);
  if (fs::is_directory(service, ec)) return {service, std::string(argument), ""};
  if (fs::is_directory(fs::path(std::string(argument)), ec)) return folder_target(argument);
  WatchTarget t;
  t.label = std::string(argument);
  t.why = "no service instance korvane@" + t.label + " (" + service.string() + " does not exist) and no folder " +
          t.label;
  return t;
}

std::string status_lines(const dos::Publication& p, const std::string& label, std::int64_t now_s) {
  const Fields f = fields_of(p.state);
  std::string out;
  const auto line = [&](const char* key, const std::string& value) {
    out += key;
    out += ": ";
    out += value;
    out += '\n';
  };
  line("instance", label);
  line("pid", std::to_string(p.pid));
  line("started", iso_utc(time_field(f, "started")));
  line("requests-done", field(f, "requests-done"));
  line("requests-failed", field(f, "requests-failed"));
  line("requests-kept", field(f, "requests-kept"));
  line("queue", field(f, "queue"));
  line("oldest-waiting-seconds", age(f, "oldest-waiting-since", now_s));
  line("current", utf8(field(f, "current")));
  line("current-seconds", age(f, "current-since", now_s));
  line("waiting-for", waiting_for(f));
  line("waiting-seconds", age(f, "waiting-since", now_s));
  line("holder-pid", field(f, "holder-pid"));
  line("holder-program", field(f, "holder-program"));
  return out;
}

std::string prometheus_text(const dos::Publication* p, const std::string& label, std::int64_t now_s) {
  const std::string labels = "{site=\"" + escape_label(label) + "\"} ";
  std::string out;
  const auto metric = [&](const char* name, const char* type, const char* help, const std::string& value) {
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
    out += name + labels + (value.empty() ? "0" : value) + "\n";
  };
  metric("korvane_up", "gauge", "1 while the instance runs and publishes its state.", p ? "1" : "0");
  if (!p) return out;
  const Fields f = fields_of(p->state);
  metric("korvane_start_time_seconds", "gauge", "When the instance started, in seconds since 1970.",
         field(f, "started"));
  metric("korvane_requests_done_total", "counter", "Requests whose batch ran and that came to their end.",
         field(f, "requests-done"));
  metric("korvane_requests_failed_total", "counter", "Requests whose batch ended with a failing line.",
         field(f, "requests-failed"));
  metric("korvane_requests_kept_total", "counter", "Requests taken but kept for a later round.",
         field(f, "requests-kept"));
  metric("korvane_queue_requests", "gauge", "Requests waiting besides the one in hand.", field(f, "queue"));
  metric("korvane_oldest_waiting_seconds", "gauge", "Age of the oldest waiting request (0: none).",
         age(f, "oldest-waiting-since", now_s));
  metric("korvane_busy", "gauge", "1 while a request is in hand.", field(f, "current").empty() ? "0" : "1");
  metric("korvane_destination_wait_seconds", "gauge",
         "How long the wait for a destination that another program holds has lasted (0: none).",
         age(f, "waiting-since", now_s));
  return out;
}

std::optional<int> watch_command(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view command = argv[1];
  if (command != "--view" && command != "--status") return std::nullopt;
  bool prometheus = false;
  std::vector<std::string_view> places;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--prometheus" && command == "--status") {
      prometheus = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + std::string(a)).c_str());
    } else {
      places.push_back(a);
    }
  }
  if (places.size() > 1) return usage("one FOLDER or NAME at most");
  const WatchTarget target = find_instance(places.empty() ? std::string_view() : places[0]);
  return command == "--view" ? run_view(target) : run_status(target, prometheus);
}

}  // namespace korvane
