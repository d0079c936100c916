// korvane --view and korvane --status: the instance found, its publication
// read, shown or printed.
#include "main/watch_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <vector>

#include "main/publish.h"
#include "platform/console.h"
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

// A publication's text as printable ASCII: any other byte (a control, or a
// letter of code page 437) is "?", so that nothing an instance, or whoever
// wrote the file, put there reaches a terminal as a control sequence.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

// A published count or time as a Prometheus sample value: digits, else 0.
std::string number(const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return "0";
  return value;
}

std::string waiting_for(const Fields& f) {
  const std::string target = field(f, "waiting-for");
  if (target.empty()) return "";
  const int pid = std::atoi(field(f, "holder-pid").c_str());
  return printable(holder_phrase(target, pid, field(f, "holder-program")));
}

bool is_folder_argument(std::string_view a) { return a.find('/') != std::string_view::npos || a == "." || a == ".."; }

// The service instances whose working directory is `dir`, among /run/korvane/*.
std::vector<fs::path> services_running_in(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dos::runtime_folder_of_service(""), ec), end; !ec && it != end; it.increment(ec)) {
    for (const auto& p : dos::read_publications(it->path(), nullptr)) {
      if (p.stale_reason.empty() && fields_of(p.state)["folder"] == dir.string()) {
        found.push_back(it->path());
        break;
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The runtime folders of instances working in FOLDER: the user's own runtime
// folders, the services working there, and only then the shared temporary
// folders, where anyone may make names.
WatchTarget folder_target(std::string_view argument) {
  WatchTarget t;
  std::error_code ec;
  const fs::path given = argument.empty() ? fs::current_path(ec) : fs::path(std::string(argument));
  const fs::path dir = fs::canonical(given, ec);
  if (ec) {
    // The site is named as it was given, made absolute: a label of its own
    // for korvane_up 0, never an empty one.
    t.label = fs::absolute(given, ec).lexically_normal().string();
    if (t.label.empty()) t.label = given.string();
    t.why = "no folder " + given.string();
    return t;
  }
  t.label = dir.string();
  const auto candidates = dos::runtime_folders_of_folder(dir);
  t.folders = candidates.runtime;
  const auto services = services_running_in(dir);
  t.folders.insert(t.folders.end(), services.begin(), services.end());
  t.folders.insert(t.folders.end(), candidates.temporary.begin(), candidates.temporary.end());
  return t;
}

// Where no instance is live: the first refusal of a folder or file (it may be
// a planted one), else the last ended instance, else that none runs there,
// named as the operator named it (the working directory, or the service).
std::string none_live(const WatchTarget& t, const std::string& refused, const std::string& ended) {
  if (!refused.empty()) return refused;
  if (!ended.empty()) return t.label + ": " + ended;
  if (t.service) return "no instance publishes as korvane@" + t.label + " (" + t.folders.front().string() + ")";
  return "no instance publishes in " + t.label;
}

std::string pid_list(const std::vector<int>& pids) {
  std::string out;
  for (int pid : pids) out += (out.empty() ? "" : ", ") + std::to_string(pid);
  return out;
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
  std::fprintf(stderr,
               "korvane: %s\nusage: korvane --view [--pid PID] [FOLDER|NAME]\n"
               "       korvane --status [--prometheus] [--pid PID] [FOLDER|NAME]\n",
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

int run_status(const WatchTarget& t, int pid, bool prometheus) {
  const Instances found = live_instances(t, pid);
  if (prometheus) {
    std::fputs(prometheus_text(found.live, t.label, now()).c_str(), stdout);
    if (found.live.empty()) std::fprintf(stderr, "korvane --status: %s\n", found.why.c_str());
    return printed(0);
  }
  if (found.live.empty()) {
    std::fprintf(stderr, "korvane --status: %s\n", found.why.c_str());
    return 1;
  }
  // One paragraph per instance, an empty line between two.
  std::string out;
  for (const auto& p : found.live) {
    if (!out.empty()) out += '\n';
    out += status_lines(p, t.label, now());
  }
  std::fputs(out.c_str(), stdout);
  return printed(0);
}

// What a viewer shows: the first started of the instances there, or that
// of `pid`.
dos::ViewPick pick(std::string_view argument, int pid) {
  const WatchTarget t = find_instance(argument);
  Instances found = live_instances(t, pid);
  dos::ViewPick shown;
  if (found.live.empty()) {
    shown.why = found.why;
    return shown;
  }
  shown.shown = std::move(found.live.front());
  shown.note = view_note(found.pids, shown.shown->pid);
  return shown;
}

int run_view(std::string_view argument, int pid) {
  const WatchTarget t = find_instance(argument);
  if (!t.why.empty()) {
    std::fprintf(stderr, "korvane --view: %s\n", t.why.c_str());
    return 1;
  }
  if (dos::stdout_is_terminal()) {
    dos::view_live([&] { return pick(argument, pid); });
    return 0;
  }
  // No terminal: the picture once, as plain lines.
  const dos::ViewPick p = pick(argument, pid);
  if (!p.shown) {
    std::fprintf(stderr, "korvane --view: %s\n", p.why.c_str());
    return 1;
  }
  std::fputs(dos::picture_lines(*p.shown).c_str(), stdout);
  if (!p.note.empty()) std::fprintf(stderr, "korvane --view: %s\n", p.note.c_str());
  return printed(0);
}

// A process id: 1 and more, digits only; 0 when it is none.
int pid_of(std::string_view a) {
  if (a.empty() || a.size() > 9 || a.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return std::atoi(std::string(a).c_str());
}

}  // namespace

WatchTarget find_instance(std::string_view argument) {
  if (argument.empty() || is_folder_argument(argument)) return folder_target(argument);
  std::error_code ec;
  const fs::path service = dos::runtime_folder_of_service(argument);
  if (fs::is_directory(service, ec)) return {{service}, std::string(argument), "", true};
  if (fs::is_directory(fs::path(std::string(argument)), ec)) return folder_target(argument);
  WatchTarget t;
  t.label = std::string(argument);
  t.why = "no service instance korvane@" + t.label + " (" + service.string() + " does not exist) and no folder " +
          t.label;
  return t;
}

Instances live_instances(const WatchTarget& t, int pid) {
  Instances found;
  if (!t.why.empty()) {
    found.why = t.why;
    return found;
  }
  std::string refused, ended, ended_of_pid;
  std::vector<dos::Publication> live;
  for (const auto& folder : t.folders) {
    std::string why;
    const auto all = dos::read_publications(folder, &why);
    if (all.empty() && refused.empty() && why.rfind("no instance publishes", 0) != 0) refused = why;
    for (const auto& p : all) {
      // A folder reached twice (one runtime folder under two names) names its instances once.
      const bool seen = std::any_of(live.begin(), live.end(), [&](const dos::Publication& q) {
        return q.pid == p.pid && q.start_ticks == p.start_ticks;
      });
      if (seen) continue;
      if (p.stale_reason.empty()) {
        live.push_back(p);
      } else {
        ended = p.stale_reason;
        if (p.pid == pid) ended_of_pid = p.stale_reason;
      }
    }
  }
  std::stable_sort(live.begin(), live.end(), [](const dos::Publication& a, const dos::Publication& b) {
    return a.start_ticks < b.start_ticks;
  });
  for (const auto& p : live) found.pids.push_back(p.pid);
  for (auto& p : live) {
    if (pid == 0 || p.pid == pid) found.live.push_back(std::move(p));
  }
  if (!found.live.empty()) return found;
  if (pid == 0 || (found.pids.empty() && ended_of_pid.empty())) {
    found.why = none_live(t, refused, ended);
  } else if (!ended_of_pid.empty()) {
    found.why = t.label + ": " + ended_of_pid;
  } else {
    found.why = t.label + ": no instance of pid " + std::to_string(pid) + " runs there (pids " +
                pid_list(found.pids) + " do)";
  }
  return found;
}

// Short enough for the row below the picture: the count and how to pick
// come first, then the pids, the first started first.
std::string view_note(const std::vector<int>& all, int shown) {
  if (all.size() < 2) return "";
  std::string pids;
  for (int pid : all) {
    pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    if (pid == shown) pids += " (shown)";
  }
  return std::to_string(all.size()) + " instances run there; --pid PID shows another: " + pids;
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
  line("requests-done", printable(field(f, "requests-done")));
  line("requests-failed", printable(field(f, "requests-failed")));
  line("requests-kept", printable(field(f, "requests-kept")));
  line("queue", printable(field(f, "queue")));
  line("oldest-waiting-seconds", age(f, "oldest-waiting-since", now_s));
  line("current", printable(field(f, "current")));
  line("current-seconds", age(f, "current-since", now_s));
  line("waiting-for", waiting_for(f));
  line("waiting-seconds", age(f, "waiting-since", now_s));
  line("holder-pid", printable(field(f, "holder-pid")));
  line("holder-program", printable(field(f, "holder-program")));
  line("request-folder-missing", printable(field(f, "request-folder-missing")));
  line("drives-not-ready", printable(field(f, "drives-not-ready")));
  return out;
}

std::string prometheus_text(const std::vector<dos::Publication>& live, const std::string& label, std::int64_t now_s) {
  const std::string site = "site=\"" + escape_label(label) + "\"";
  std::string out;
  const auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
  };
  family("korvane_up", "gauge", "1 while an instance runs there and publishes its state.");
  out += "korvane_up{" + site + "} " + (live.empty() ? "0" : "1") + "\n";
  // Each family once, with a sample per instance.
  const auto metric = [&](const char* name, const char* type, const char* help, auto value_of) {
    family(name, type, help);
    for (const auto& p : live) {
      out += std::string(name) + "{" + site + ",pid=\"" + std::to_string(p.pid) + "\"} " +
             number(value_of(fields_of(p.state))) + "\n";
    }
  };
  if (live.empty()) return out;
  metric("korvane_start_time_seconds", "gauge", "When the instance started, in seconds since 1970.",
         [](const Fields& f) { return field(f, "started"); });
  metric("korvane_requests_done_total", "counter", "Requests whose batch ran and that came to their end.",
         [](const Fields& f) { return field(f, "requests-done"); });
  metric("korvane_requests_failed_total", "counter", "Requests whose batch ended with a failing line.",
         [](const Fields& f) { return field(f, "requests-failed"); });
  metric("korvane_requests_kept_total", "counter", "Requests taken but kept for a later round.",
         [](const Fields& f) { return field(f, "requests-kept"); });
  metric("korvane_queue_requests", "gauge", "Requests waiting besides the one in hand.",
         [](const Fields& f) { return field(f, "queue"); });
  metric("korvane_oldest_waiting_seconds", "gauge", "Age of the oldest waiting request (0: none).",
         [&](const Fields& f) { return age(f, "oldest-waiting-since", now_s); });
  metric("korvane_busy", "gauge", "1 while a request is in hand.",
         [](const Fields& f) { return std::string(field(f, "current").empty() ? "0" : "1"); });
  metric("korvane_destination_wait_seconds", "gauge",
         "How long the wait for a destination that another program holds has lasted (0: none).",
         [&](const Fields& f) { return age(f, "waiting-since", now_s); });
  metric("korvane_request_folder_missing", "gauge", "1 while the request folder does not exist.",
         [](const Fields& f) { return std::string(field(f, "request-folder-missing").empty() ? "0" : "1"); });
  metric("korvane_drives_not_ready", "gauge", "Mapped drives whose folder cannot be had.",
         [](const Fields& f) { return field(f, "drives-not-ready-count"); });
  return out;
}

std::optional<int> watch_command(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view command = argv[1];
  if (command != "--view" && command != "--status") return std::nullopt;
  bool prometheus = false;
  int pid = 0;
  std::vector<std::string_view> places;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--prometheus" && command == "--status") {
      prometheus = true;
    } else if (a == "--pid" || a.rfind("--pid=", 0) == 0) {
      const std::string_view value = a == "--pid" ? (i + 1 < argc ? std::string_view(argv[++i]) : "") : a.substr(6);
      pid = pid_of(value);
      if (pid == 0) return usage(("--pid takes a process id, not '" + std::string(value) + "'").c_str());
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + std::string(a)).c_str());
    } else {
      places.push_back(a);
    }
  }
  if (places.size() > 1) return usage("one FOLDER or NAME at most");
  const std::string_view place = places.empty() ? std::string_view() : places[0];
  if (command == "--view") return run_view(place, pid);
  return run_status(find_instance(place), pid, prometheus);
}

}  // namespace korvane
