// Watching an instance run service-style (stdin /dev/null, stdout to a file):
// korvane --status counts its requests and names who holds a destination it
// waits for and what keeps it from serving (a request folder or a drive
// folder missing, said once as it goes and as it comes), korvane --view in a tmux terminal of its own draws its screen
// live, started before the instance and after it. Several instances in one
// folder each publish their own; a publication planted by another user is
// refused, and control sequences in one reach no terminal. Every process
// here is the test's own and is stopped by its pid (or its tmux server by its
// socket).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "e2e/service_proc.h"
#include "platform/publication.h"
#include "platform/screen.h"
#include "support/child.h"
#include "support/polling.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::map<std::string, std::string> keys_of(const std::string& text) {
  std::map<std::string, std::string> keys;
  for (const auto& line : svc::split_lines(text, "\n")) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return keys;
}

using svc::count_of;

// A viewer in an 80x25 tmux terminal of its own; its exit status is kept.
class ViewerPane {
 public:
  ViewerPane(const fs::path& scratch, const std::string& tag, const std::vector<std::string>& args,
             const std::string& runtime, int rows = 25)
      : scratch_(scratch), socket_("korvane-view-" + std::to_string(getpid()) + "-" + tag) {
    std::string script = "#!/bin/sh\nexport XDG_RUNTIME_DIR=" + polling::quoted(runtime) + "\n";
    script += polling::quoted((svc::bin_dir() / "korvane").string());
    for (const auto& a : args) script += " " + polling::quoted(a);
    script += "\necho $? > " + polling::quoted(path("rc.tmp")) + " && mv " + polling::quoted(path("rc.tmp")) + " " +
              polling::quoted(path("rc")) + "\nsleep 600\n";
    svc::write_file(path("view.sh"), script);
    fs::permissions(path("view.sh"), fs::perms::owner_all);
    const std::string cmd = "LANG=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null new-session -d -x 80 -y " + std::to_string(rows) + " " +
                            polling::quoted(path("view.sh"));
    started_ = std::system(cmd.c_str()) == 0;
  }
  ~ViewerPane() { std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str()); }

  bool started() const { return started_; }
  std::string screen(bool colours = false) const {
    const std::string out = path("capture");
    std::system(("tmux -L " + socket_ + " capture-pane -p " + (colours ? "-e " : "") + "> " + polling::quoted(out) +
                 " 2>/dev/null")
                    .c_str());
    return svc::read_file(out);
  }
  bool shows(const std::string& text, milliseconds limit = milliseconds(8000)) const {
    return svc::wait_until([&] { return screen().find(text) != std::string::npos; }, limit);
  }
  void keys(const std::string& k) const { std::system(("tmux -L " + socket_ + " send-keys " + k).c_str()); }
  std::string title() const {
    const std::string out = path("title");
    std::system(("tmux -L " + socket_ + " display-message -p '#{pane_title}' > " + polling::quoted(out)).c_str());
    return svc::read_file(out);
  }
  std::optional<int> exit_status(milliseconds limit = milliseconds(5000)) const {
    if (!svc::wait_until([&] { return fs::exists(path("rc")); }, limit)) return std::nullopt;
    return std::stoi(svc::read_file(path("rc")));
  }

 private:
  std::string path(const std::string& name) const { return (scratch_ / (socket_ + "." + name)).string(); }
  fs::path scratch_;
  std::string socket_;
  bool started_ = false;
};

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    root_ = svc::make_temp_dir("watch");
    ASSERT_FALSE(root_.empty());
    setup_ = fs::canonical(root_) / "setup";
    cdrom_ = root_ / "cdrom";
    runtime_ = root_ / "runtime";
    fs::create_directories(setup_ / "REQ");
    fs::create_directories(setup_ / "OUT");
    fs::create_directories(cdrom_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    svc::write_file(setup_ / "KORVANE.CFG",
                    svc::dos_lines({"REQUEST-DIR C:\\REQ", "VALID-DRIVES D", "LOGFILE C:\\KORVANE.LOG"}));
    svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
    out_ = root_ / "stdout.txt";
  }
  void TearDown() override {
    svc::stop(korvane_);
    for (const pid_t pid : instances_) svc::stop(pid);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // One more instance in the set-up folder, once --status names it.
  pid_t start_another() {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup_;
    s.env = {{"KORVANE_DRIVE_D", cdrom_.string()}, {"XDG_RUNTIME_DIR", runtime_.string()}};
    s.stdout_path = root_ / ("stdout-" + std::to_string(instances_.size()) + ".txt");
    const pid_t pid = svc::spawn(s);
    if (pid <= 0) return pid;
    instances_.push_back(pid);
    const std::string id = std::to_string(pid);
    svc::wait_until([&] { return tool({"--status", setup_.string()}).output.find("pid: " + id + "\n") != std::string::npos; },
                    milliseconds(10000), milliseconds(50));
    return pid;
  }
  void end_instance(pid_t pid, int signal) {
    kill(pid, signal);
    svc::wait_exit(pid, milliseconds(5000));
    instances_.erase(std::remove(instances_.begin(), instances_.end(), pid), instances_.end());
  }

  void start() {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup_;
    s.env = {{"KORVANE_DRIVE_D", cdrom_.string()}, {"XDG_RUNTIME_DIR", runtime_.string()}};
    s.stdout_path = out_;
    s.stderr_path = root_ / "stderr.txt";
    korvane_ = svc::spawn(s);
    ASSERT_GT(korvane_, 0);
  }

  svc::Ran tool(const std::vector<std::string>& args) {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {{"XDG_RUNTIME_DIR", runtime_.string()}};
    return svc::run(s, root_, milliseconds(10000));
  }
  std::map<std::string, std::string> status() { return keys_of(tool({"--status", setup_.string()}).output); }

  // Waits until --status shows `key` as `value`.
  bool status_shows(const std::string& key, const std::string& value, milliseconds limit = milliseconds(15000)) {
    return svc::wait_until([&] { return status()[key] == value; }, limit, milliseconds(100));
  }

  void drop(const std::string& name, const std::string& lines) { svc::put_file(setup_ / "REQ" / name, lines); }

  // The tool's standard output and error apart.
  svc::RanApart tool_apart(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = env;
    s.unset_prefixes.push_back("XDG_RUNTIME_DIR=");
    s.unset_prefixes.push_back("TMPDIR=");
    return svc::run_apart(s, root_, milliseconds(10000));
  }

  // Where an instance started by hand in the set-up folder publishes under
  // `base`, the runtime folder of its environment.
  fs::path id_folder() const { return dos::runtime_folder_of_folder(setup_).filename(); }

  fs::path root_, setup_, cdrom_, runtime_, out_;
  pid_t korvane_ = -1;
  std::vector<pid_t> instances_;
};

// The control bytes of `text` other than line ends (C0, DEL, and C1 in UTF-8).
int controls_in(const std::string& text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) ++n;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++n;
    }
  }
  return n;
}

// The paragraphs of --status's output, one per instance.
std::vector<std::map<std::string, std::string>> paragraphs_of(const std::string& text) {
  std::vector<std::map<std::string, std::string>> all;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    all.push_back(keys_of(text.substr(at, end - at + 1)));
    at = end + 2;
  }
  return all;
}

std::vector<std::string> pids_of(const std::vector<std::map<std::string, std::string>>& paragraphs) {
  std::vector<std::string> pids;
  for (const auto& p : paragraphs) pids.push_back(p.count("pid") ? p.at("pid") : "?");
  return pids;
}

TEST_F(Watch, StatusCountsRequestsAndNamesTheHolderOfADestination) {
  start();
  ASSERT_TRUE(status_shows("requests-done", "0")) << tool({"--status", setup_.string()}).output;
  auto st = status();
  EXPECT_EQ(st["instance"], setup_.string());
  EXPECT_EQ(st["pid"], std::to_string(korvane_));
  EXPECT_TRUE(std::regex_match(st["started"], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << st["started"];

  // One request that runs clean, one whose last line fails.
  drop("LAN00001.REQ", svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\A.TXT"}));
  ASSERT_TRUE(status_shows("requests-done", "1"));
  drop("LAN00002.REQ", svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\B.TXT", "COPY D:\\NONE.TXT C:\\OUT\\C.TXT"}));
  ASSERT_TRUE(status_shows("requests-done", "2"));
  st = status();
  EXPECT_EQ(st["requests-failed"], "1");
  EXPECT_EQ(st["requests-kept"], "0");
  EXPECT_EQ(st["queue"], "0");
  EXPECT_EQ(st["current"], "");
  EXPECT_EQ(st["waiting-for"], "");

  // Idle, the instance writes nothing: its catch-up passes come and go.
  const fs::path file = runtime_ / "korvane";
  fs::path publication;
  for (const auto& e : fs::directory_iterator(file)) publication = e.path() / dos::publication_name(korvane_);
  struct stat before {}, after {};
  ASSERT_EQ(stat(publication.c_str(), &before), 0) << publication;
  std::this_thread::sleep_for(milliseconds(2200));
  ASSERT_EQ(stat(publication.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // A destination held by another program: the wait names it and its holder.
  svc::write_file(setup_ / "OUT" / "HELD.TXT", "held");
  korvane_test::Child holder({(svc::test_bin_dir() / "holder").string(), "read", (setup_ / "OUT" / "HELD.TXT").string()});
  ASSERT_TRUE(holder.wait_for_line("ready"));
  drop("LAN00003.REQ", svc::dos_lines({"COPY D:\\NONE.TXT C:\\OUT\\HELD.TXT"}));
  const std::string named = "C:\\OUT\\HELD.TXT, held by holder (pid " + std::to_string(holder.pid()) + ")";
  ASSERT_TRUE(status_shows("waiting-for", named)) << tool({"--status", setup_.string()}).output;
  st = status();
  EXPECT_EQ(st["current"], "C:\\REQ\\LAN00003.REQ");
  EXPECT_EQ(st["holder-pid"], std::to_string(holder.pid()));
  EXPECT_EQ(st["holder-program"], "holder");

  // Requests that arrive meanwhile are counted while the wait goes on.
  drop("LAN00004.REQ", svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\D.TXT"}));
  drop("LAN00005.REQ", svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\E.TXT"}));
  ASSERT_TRUE(status_shows("queue", "2", milliseconds(5000))) << tool({"--status", setup_.string()}).output;
  EXPECT_TRUE(std::regex_match(status()["oldest-waiting-seconds"], std::regex(R"(\d+)")));
  const auto prom = tool({"--status", "--prometheus", setup_.string()});
  EXPECT_TRUE(svc::exited_zero(prom.status));
  const std::string site = "{site=\"" + setup_.string() + "\"} ";
  const std::string instance = "{site=\"" + setup_.string() + "\",pid=\"" + std::to_string(korvane_) + "\"} ";
  EXPECT_NE(prom.output.find("korvane_up" + site + "1\n"), std::string::npos) << prom.output;
  EXPECT_NE(prom.output.find("korvane_requests_done_total" + instance + "2\n"), std::string::npos) << prom.output;
  EXPECT_NE(prom.output.find("korvane_queue_requests" + instance + "2\n"), std::string::npos) << prom.output;
  EXPECT_NE(prom.output.find("korvane_busy" + instance + "1\n"), std::string::npos) << prom.output;
  EXPECT_NE(prom.output.find("# TYPE korvane_requests_failed_total counter\n"), std::string::npos);

  // Once the wait has lasted 5 seconds the service output (and the screen
  // and the log) name the holder, once however long it lasts.
  const std::string told = "Waiting for " + named + "\n";
  ASSERT_TRUE(svc::wait_until([&] { return count_of(svc::read_file(out_), told) > 0; }, milliseconds(30000)))
      << svc::read_file(out_);
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(count_of(svc::read_file(out_), told), 1) << svc::read_file(out_);

  holder.close_stdin();
  holder.wait();
  ASSERT_TRUE(status_shows("requests-done", "5"));
  EXPECT_EQ(count_of(svc::read_file(out_), "C:\\OUT\\HELD.TXT free after "), 1) << svc::read_file(out_);
  st = status();
  EXPECT_EQ(st["queue"], "0");
  EXPECT_EQ(st["waiting-for"], "");
  EXPECT_EQ(st["requests-failed"], "2");

  // Once the instance has ended: one line of reason, and korvane_up 0.
  kill(korvane_, SIGTERM);
  ASSERT_TRUE(svc::exited_zero(svc::wait_exit(korvane_, milliseconds(5000))));
  korvane_ = -1;
  const auto gone = tool({"--status", setup_.string()});
  ASSERT_TRUE(gone.status && WIFEXITED(*gone.status));
  EXPECT_EQ(WEXITSTATUS(*gone.status), 1);
  EXPECT_EQ(count_of(gone.output, "\n"), 1) << gone.output;
  EXPECT_NE(gone.output.find("korvane --status: no instance publishes in"), std::string::npos) << gone.output;
  const auto down = tool({"--status", "--prometheus", setup_.string()});
  EXPECT_TRUE(svc::exited_zero(down.status));
  EXPECT_NE(down.output.find("korvane_up" + site + "0\n"), std::string::npos) << down.output;
  EXPECT_TRUE(fs::is_empty(runtime_ / "korvane")) << "a hand-started instance leaves nothing behind";
}

TEST_F(Watch, ViewerStartedBeforeAndAfterTheInstanceFollowsItsScreen) {
  ViewerPane early(root_, "early", {"--view", setup_.string()}, runtime_.string());
  ASSERT_TRUE(early.started());
  ASSERT_TRUE(early.shows("korvane --view: no instance publishes in")) << early.screen();

  start();
  ASSERT_TRUE(early.shows("KIVO CD-ROM File Staging")) << early.screen();
  drop("LAN00001.REQ", svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\A.TXT"}));
  ASSERT_TRUE(early.shows("\xE2\x94\x94\xE2\x94\x80\xE2\x96\xBA D:\\A.TXT")) << early.screen();
  ASSERT_TRUE(early.shows("C:\\REQ\\LAN00001.REQ")) << early.screen();

  // A viewer started now shows the same picture at once, row by row, as the
  // plain copy of the publication does; the colours come through.
  ViewerPane late(root_, "late", {"--view", setup_.string()}, runtime_.string());
  ASSERT_TRUE(late.shows("C:\\REQ\\LAN00001.REQ", milliseconds(5000))) << late.screen();
  const auto plain = tool({"--view", setup_.string()});
  ASSERT_TRUE(svc::exited_zero(plain.status)) << plain.output;
  ASSERT_TRUE(svc::wait_until([&] { return late.screen() == plain.output; }, milliseconds(3000)))
      << late.screen() << "\n---\n" << plain.output;
  EXPECT_EQ(early.screen(), plain.output);
  EXPECT_NE(late.screen(true).find("\x1b[93m"), std::string::npos) << "the yellow title";

  // Other keys do nothing, to the viewer or the instance.
  early.keys("x Up F1 Enter");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(early.exit_status(milliseconds(200)));
  EXPECT_TRUE(svc::running(korvane_));
  drop("LAN00002.REQ", svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\B.TXT"}));
  ASSERT_TRUE(early.shows("C:\\REQ\\LAN00002.REQ")) << early.screen();
  ASSERT_TRUE(late.shows("C:\\REQ\\LAN00002.REQ")) << late.screen();

  // The instance ends: the viewers say so in one line and wait on; q and
  // Ctrl-C leave them.
  kill(korvane_, SIGTERM);
  ASSERT_TRUE(svc::exited_zero(svc::wait_exit(korvane_, milliseconds(5000))));
  korvane_ = -1;
  ASSERT_TRUE(early.shows("korvane --view: no instance publishes in")) << early.screen();
  early.keys("q");
  EXPECT_EQ(early.exit_status(), 0);
  late.keys("C-c");
  EXPECT_EQ(late.exit_status(), 0);
}

// Under systemd the publication goes into the unit's runtime folder, and
// stays for systemd to remove; one inside a drive folder is refused.
TEST_F(Watch, ServiceInstancePublishesInItsRuntimeFolder) {
  struct Case {
    fs::path folder;
    bool published;
  } cases[] = {{root_ / "run" / "korvane" / "site1", true}, {setup_ / "OUT" / "run", false}};
  for (const auto& c : cases) {
    fs::create_directories(c.folder);
    fs::permissions(c.folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup_;
    s.env = {{"KORVANE_DRIVE_D", cdrom_.string()}, {"RUNTIME_DIRECTORY", c.folder.string()},
             {"XDG_RUNTIME_DIR", runtime_.string()}};
    s.stdout_path = out_;
    s.stderr_path = root_ / "stderr.txt";
    korvane_ = svc::spawn(s);
    ASSERT_GT(korvane_, 0);
    std::vector<dos::Publication> p;
    if (c.published) {
      ASSERT_TRUE(svc::wait_until(
          [&] { return (p = dos::read_publications(c.folder, nullptr)).size() == 1 && p[0].pid == korvane_; },
          milliseconds(5000)));
      EXPECT_EQ(p[0].stale_reason, "");
    } else {
      ASSERT_TRUE(svc::wait_until([&] { return !svc::read_file(root_ / "stderr.txt").empty(); }, milliseconds(5000)));
      EXPECT_EQ(svc::read_file(root_ / "stderr.txt"),
                "korvane: the screen is not published: " + c.folder.string() + " lies inside a drive folder\n");
      EXPECT_FALSE(fs::exists(c.folder / dos::publication_name(korvane_)));
    }
    EXPECT_FALSE(fs::exists(runtime_ / "korvane")) << "nothing by hand beside a service's folder";
    kill(korvane_, SIGTERM);
    ASSERT_TRUE(svc::exited_zero(svc::wait_exit(korvane_, milliseconds(5000))));
    korvane_ = -1;
    if (c.published) {
      p = dos::read_publications(c.folder, nullptr);
      ASSERT_EQ(p.size(), 1u) << "systemd removes the folder, not the instance";
      EXPECT_NE(p[0].stale_reason.find("has ended"), std::string::npos) << p[0].stale_reason;
    }
  }
}

// An instance started without a runtime folder publishes under $TMPDIR; a
// viewer whose environment has one finds it all the same.
TEST_F(Watch, InstanceWithoutRuntimeFolderIsFoundFromOneWithIt) {
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  svc::Spawn s;
  s.argv = {(svc::bin_dir() / "korvane").string()};
  s.cwd = setup_;
  s.env = {{"KORVANE_DRIVE_D", cdrom_.string()}, {"TMPDIR", tmp.string()}};
  s.unset_prefixes.push_back("XDG_RUNTIME_DIR=");
  s.stdout_path = out_;
  korvane_ = svc::spawn(s);
  ASSERT_GT(korvane_, 0);
  ASSERT_TRUE(svc::wait_until([&] { return fs::exists(tmp / ("korvane-" + std::to_string(geteuid()))); },
                              milliseconds(5000)));
  svc::Spawn status;
  status.argv = {(svc::bin_dir() / "korvane").string(), "--status", setup_.string()};
  status.env = {{"XDG_RUNTIME_DIR", runtime_.string()}, {"TMPDIR", tmp.string()}};
  svc::Ran r;
  ASSERT_TRUE(svc::wait_until([&] { return svc::exited_zero((r = svc::run(status, root_, milliseconds(5000))).status); },
                              milliseconds(5000)))
      << r.output;
  EXPECT_EQ(keys_of(r.output)["pid"], std::to_string(korvane_));
  EXPECT_FALSE(fs::exists(runtime_ / "korvane"));
}

// Several instances started in one folder: none takes over another's
// publication. --status prints a paragraph per instance, the first started
// first, --pid one of them, --prometheus a labelled set for each; a killed
// one drops out and its file goes when the next one starts; one that ends
// takes only its own file, and the last one the folder.
TEST_F(Watch, SeveralInstancesInOneFolderEachPublishTheirOwn) {
  std::vector<std::string> pids;
  for (int i = 0; i < 3; ++i) {
    const pid_t pid = start_another();
    ASSERT_GT(pid, 0);
    pids.push_back(std::to_string(pid));
  }
  const auto all = tool({"--status", setup_.string()});
  ASSERT_TRUE(svc::exited_zero(all.status)) << all.output;
  const auto paragraphs = paragraphs_of(all.output);
  EXPECT_EQ(pids_of(paragraphs), pids) << all.output;
  for (const auto& p : paragraphs) {
    EXPECT_EQ(p.at("instance"), setup_.string());
    EXPECT_EQ(p.at("requests-done"), "0");
  }
  const auto one = tool({"--status", "--pid", pids[1], setup_.string()});
  ASSERT_TRUE(svc::exited_zero(one.status)) << one.output;
  EXPECT_EQ(pids_of(paragraphs_of(one.output)), std::vector<std::string>{pids[1]}) << one.output;
  EXPECT_NE(all.output.find(one.output), std::string::npos) << "the same lines as in the paragraph";
  const auto none = tool({"--status", "--pid", "999999999", setup_.string()});
  ASSERT_TRUE(none.status && WIFEXITED(*none.status)) << none.output;
  EXPECT_EQ(WEXITSTATUS(*none.status), 1);
  EXPECT_EQ(none.output, "korvane --status: " + setup_.string() + ": no instance of pid 999999999 runs there (pids " +
                             pids[0] + ", " + pids[1] + ", " + pids[2] + " do)\n");

  const auto prom = tool({"--status", "--prometheus", setup_.string()});
  EXPECT_TRUE(svc::exited_zero(prom.status));
  const std::string site = "site=\"" + setup_.string() + "\"";
  EXPECT_EQ(count_of(prom.output, "korvane_up{" + site + "} 1\n"), 1) << prom.output;
  EXPECT_EQ(count_of(prom.output, "# TYPE korvane_requests_done_total counter\n"), 1) << prom.output;
  for (const auto& pid : pids) {
    EXPECT_EQ(count_of(prom.output, "korvane_requests_done_total{" + site + ",pid=\"" + pid + "\"} 0\n"), 1)
        << prom.output;
  }

  // The viewer shows the first started, or the one asked for, and says so.
  const std::string there = "3 instances run there; --pid PID shows another: ";
  auto view = tool_apart({"--view", setup_.string()}, {{"XDG_RUNTIME_DIR", runtime_.string()}});
  EXPECT_TRUE(svc::exited_zero(view.status)) << view.err;
  EXPECT_NE(view.out.find("KIVO CD-ROM File Staging"), std::string::npos) << view.out;
  EXPECT_EQ(view.err, "korvane --view: " + there + pids[0] + " (shown), " + pids[1] + ", " + pids[2] + "\n");
  view = tool_apart({"--view", "--pid", pids[2], setup_.string()}, {{"XDG_RUNTIME_DIR", runtime_.string()}});
  EXPECT_TRUE(svc::exited_zero(view.status)) << view.err;
  EXPECT_NE(view.err.find(pids[2] + " (shown)"), std::string::npos) << view.err;

  // Killed: its file stays, stale, until the next instance starts.
  const fs::path folder = runtime_ / "korvane" / id_folder();
  end_instance(std::stoi(pids[1]), SIGKILL);
  EXPECT_EQ(pids_of(paragraphs_of(tool({"--status", setup_.string()}).output)),
            (std::vector<std::string>{pids[0], pids[2]}));
  EXPECT_TRUE(fs::exists(folder / dos::publication_name(std::stoi(pids[1]))));
  const pid_t fourth = start_another();
  ASSERT_GT(fourth, 0);
  EXPECT_FALSE(fs::exists(folder / dos::publication_name(std::stoi(pids[1])))) << "the stale one is swept";
  EXPECT_EQ(pids_of(paragraphs_of(tool({"--status", setup_.string()}).output)),
            (std::vector<std::string>{pids[0], pids[2], std::to_string(fourth)}));

  // Ended: each takes its own file, the last one the folder.
  end_instance(std::stoi(pids[0]), SIGTERM);
  EXPECT_FALSE(fs::exists(folder / dos::publication_name(std::stoi(pids[0]))));
  EXPECT_EQ(pids_of(paragraphs_of(tool({"--status", setup_.string()}).output)),
            (std::vector<std::string>{pids[2], std::to_string(fourth)}));
  end_instance(std::stoi(pids[2]), SIGTERM);
  end_instance(fourth, SIGTERM);
  EXPECT_FALSE(fs::exists(folder));
}

// The viewer of a folder with several instances keeps to the first started,
// names the others on the row below the picture, and goes on to the next one
// when the one it shows ends.
TEST_F(Watch, ViewerShowsTheFirstStartedAndSaysHowToPickAnother) {
  const pid_t first = start_another();
  ASSERT_GT(first, 0);
  ViewerPane viewer(root_, "several", {"--view", setup_.string()}, runtime_.string(), 26);
  ASSERT_TRUE(viewer.started());
  ASSERT_TRUE(viewer.shows("KIVO CD-ROM File Staging")) << viewer.screen();
  const pid_t second = start_another();
  ASSERT_GT(second, 0);
  const std::string note = "2 instances run there; --pid PID shows another: " + std::to_string(first) + " (shown), " +
                           std::to_string(second);
  ASSERT_TRUE(viewer.shows(note)) << viewer.screen();
  EXPECT_EQ(svc::split_lines(viewer.screen(), "\n")[25], note) << "on the row below the picture";

  end_instance(first, SIGTERM);
  ASSERT_TRUE(svc::wait_until([&] { return viewer.screen().find("instances run there") == std::string::npos; },
                              milliseconds(8000)))
      << viewer.screen();
  EXPECT_NE(viewer.screen().find("KIVO CD-ROM File Staging"), std::string::npos) << viewer.screen();
  viewer.keys("q");
  EXPECT_EQ(viewer.exit_status(), 0);
}

// Another local user makes the folder a hand-started instance would use in
// the shared temporary folder before it does, and plants a publication that
// names a live process: --status, --prometheus and --view refuse it, say
// why, and none of its bytes reach the terminal.
TEST_F(Watch, PublicationPlantedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's files are made with chown, as root";
  constexpr uid_t kOther = 54321;
  const fs::path shared = root_ / "tmp";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path planted = shared / ("korvane-" + std::to_string(geteuid())) / id_folder();
  {
    // Made as root, then given away: the pid and start time are this test's, so it looks live.
    dos::Publisher pub;
    std::string why;
    ASSERT_TRUE(pub.open(planted, {}, &why)) << why;
    dos::Screen s;
    ASSERT_TRUE(pub.publish(s, "folder: " + setup_.string() + "\nrequests-done: 7\ncurrent: \x1b]0;owned\x07\x1b[2J\n"));
  }
  for (const auto& p : {planted.parent_path(), planted, planted / dos::publication_name(getpid())}) {
    ASSERT_EQ(lchown(p.c_str(), kOther, kOther), 0) << p;
  }
  const std::map<std::string, std::string> env = {{"TMPDIR", shared.string()}};
  const std::string refused = planted.parent_path().string() + " is refused: it belongs to another user (uid 54321)";
  const auto status = tool_apart({"--status", setup_.string()}, env);
  ASSERT_TRUE(status.status && WIFEXITED(*status.status)) << status.out;
  EXPECT_EQ(WEXITSTATUS(*status.status), 1) << status.out;
  EXPECT_EQ(status.out, "");
  EXPECT_EQ(status.err, "korvane --status: " + refused + "\n");
  const auto prom = tool_apart({"--status", "--prometheus", setup_.string()}, env);
  EXPECT_TRUE(svc::exited_zero(prom.status));
  EXPECT_NE(prom.out.find("korvane_up{site=\"" + setup_.string() + "\"} 0\n"), std::string::npos) << prom.out;
  EXPECT_EQ(prom.err, "korvane --status: " + refused + "\n");
  const auto view = tool_apart({"--view", setup_.string()}, env);
  EXPECT_EQ(view.out, "");
  EXPECT_EQ(view.err, "korvane --view: " + refused + "\n");
  for (const auto* text : {&status.out, &prom.out, &view.out}) EXPECT_EQ(controls_in(*text), 0) << *text;
}

// A publication whose state and cells hold control sequences (a title, a
// clear, DCS, CSI in 8 bits): --status and --prometheus print them as "?",
// --view draws every cell through the code page table (the title of its
// terminal stays as it was).
TEST_F(Watch, ControlSequencesInAPublicationReachNoTerminal) {
  dos::Publisher pub;
  std::string why;
  ASSERT_TRUE(pub.open(runtime_ / "korvane" / id_folder(), {}, &why)) << why;
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1bP1$r\x1b\\\x90\x9b";
  dos::Screen::Cells cells{};
  for (auto& c : cells) c = {' ', 7};
  for (std::size_t i = 0; i < hostile.size(); ++i) cells[i] = {static_cast<unsigned char>(hostile[i]), 7};
  dos::Screen s;
  s.assign(cells, 1, 1);
  ASSERT_TRUE(pub.publish(s, "folder: " + setup_.string() + "\nrequests-done: 7" + hostile + "\ncurrent: C:\\" +
                                 hostile + "\nholder-program: x" + hostile + "\n"));

  const auto status = tool({"--status", setup_.string()});
  ASSERT_TRUE(svc::exited_zero(status.status)) << status.output;
  EXPECT_EQ(controls_in(status.output), 0) << status.output;
  EXPECT_NE(status.output.find("current: C:\\?]0;owned??[2J?P1$r?\\??\n"), std::string::npos) << status.output;
  const auto prom = tool({"--status", "--prometheus", setup_.string()});
  EXPECT_EQ(controls_in(prom.output), 0) << prom.output;
  EXPECT_NE(prom.output.find("korvane_requests_done_total{site=\"" + setup_.string() + "\",pid=\"" +
                             std::to_string(getpid()) + "\"} 0\n"),
            std::string::npos)
      << prom.output;
  const auto plain = tool({"--view", setup_.string()});
  ASSERT_TRUE(svc::exited_zero(plain.status)) << plain.output;
  EXPECT_EQ(controls_in(plain.output), 0) << plain.output;
  const std::string glyphs = "\xE2\x86\x90]0;owned\xE2\x80\xA2\xE2\x86\x90[2J";  // ESC is a left arrow, BEL a bullet
  EXPECT_EQ(plain.output.rfind(glyphs, 0), 0u) << plain.output;

  ViewerPane viewer(root_, "hostile", {"--view", setup_.string()}, runtime_.string());
  ASSERT_TRUE(viewer.started());
  const std::string title = viewer.title();
  ASSERT_TRUE(viewer.shows(glyphs)) << viewer.screen();
  EXPECT_EQ(viewer.title(), title);
  EXPECT_EQ(viewer.title().find("owned"), std::string::npos);
  viewer.keys("q");
  EXPECT_EQ(viewer.exit_status(), 0);
}

// Printed lines that do not reach their file are a failure: a script that
// writes the status aside and renames it into place keeps the last whole one.
TEST_F(Watch, StatusThatCannotBeWrittenFails) {
  svc::Spawn s;
  s.argv = {(svc::bin_dir() / "korvane").string(), "--status", "--prometheus", setup_.string()};
  s.env = {{"XDG_RUNTIME_DIR", runtime_.string()}};
  s.stdout_path = "/dev/full";
  s.stderr_path = root_ / "stderr.txt";
  const pid_t pid = svc::spawn(s);
  ASSERT_GT(pid, 0);
  const auto st = svc::wait_exit(pid, milliseconds(10000));
  ASSERT_TRUE(st && WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1) << "korvane_up 0 was taken for written";
  const std::string err = svc::read_file(root_ / "stderr.txt");
  EXPECT_NE(err.find("korvane: standard output cannot be written: No space left on device\n"), std::string::npos) << err;
}

TEST_F(Watch, WrongArgumentsAndUnknownInstancesGiveOneLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--status", "--frobnicate"}, 2, "korvane: unknown option --frobnicate"},
      {{"--view", "a", "b"}, 2, "korvane: one FOLDER or NAME at most"},
      {{"--view", "--prometheus"}, 2, "korvane: unknown option --prometheus"},
      {{"--status", "no-such-site-here"}, 1, "korvane --status: no service instance korvane@no-such-site-here"},
      {{"--view", (root_ / "missing").string()}, 1, "korvane --view: no folder "},
      // The folder the operator named, not the runtime folder behind it.
      {{"--status", setup_.string()}, 1, "korvane --status: no instance publishes in " + setup_.string() + "\n"},
  };
  for (const auto& c : cases) {
    const auto r = tool(c.args);
    ASSERT_TRUE(r.status && WIFEXITED(*r.status)) << c.says;
    EXPECT_EQ(WEXITSTATUS(*r.status), c.status) << c.says;
    EXPECT_EQ(r.output.rfind(c.says, 0), 0u) << r.output;
  }
  // A folder that does not exist is still a site of its own name.
  const auto down = tool({"--status", "--prometheus", (root_ / "missing").string()});
  EXPECT_TRUE(svc::exited_zero(down.status));
  EXPECT_NE(down.output.find("korvane_up{site=\"" + (root_ / "missing").string() + "\"} 0\n"), std::string::npos)
      << down.output;
}

// The set-up as an operator leaves it unfinished: the request folder and the
// CD-ROM drive's folder are not made yet. Both are named at once; once they
// are made, a request is served; the request folder removed and made again is
// named again, each change once.
TEST_F(Watch, MissingRequestAndDriveFoldersAreNamedAndServedOnceMade) {
  svc::write_file(setup_ / "KORVANE.CFG",
                  svc::dos_lines({"REQUEST-DIR C:\\IN", "VALID-DRIVES D", "LOGFILE C:\\KORVANE.LOG"}));
  fs::remove_all(cdrom_);
  cdrom_ = fs::canonical(root_) / "cdrom";
  start();
  const auto output = [&] { return svc::read_file(out_); };
  // Waits until the service output holds `line` as a whole line `times` times.
  const auto said = [&](const std::string& line, int times = 1) {
    return svc::wait_until([&] { return count_of(output(), line + "\n") >= times; }, milliseconds(15000));
  };
  const std::string in = (setup_ / "IN").string();
  const std::string missing = "Request folder C:\\IN\\ missing: " + in;
  const std::string found = "Request folder C:\\IN\\ found: " + in;
  const std::string no_drive = "Drive D: not ready (no such folder): " + cdrom_.string();
  ASSERT_TRUE(said(no_drive)) << output();
  ASSERT_TRUE(said(missing)) << output();
  EXPECT_TRUE(status_shows("request-folder-missing", "C:\\IN\\ (" + in + ")"));
  EXPECT_TRUE(status_shows("drives-not-ready", "D: " + cdrom_.string()));
  // The log has the same lines, cut to the box's width.
  const std::string log = svc::read_file(setup_ / "KORVANE.LOG");
  EXPECT_NE(log.find(missing.substr(0, 57) + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(no_drive.substr(0, 57) + "\r\n"), std::string::npos) << log;

  svc::write_file(cdrom_ / "A.TXT", "alpha\r\n");
  fs::create_directory(setup_ / "IN");
  ASSERT_TRUE(said(found)) << output();
  ASSERT_TRUE(said("Drive D: ready: " + cdrom_.string())) << output();
  const fs::path req = setup_ / "IN" / "LAN00001.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\A.TXT"}));
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(req); }, milliseconds(20000))) << output();
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "A.TXT"), "alpha\r\n");
  EXPECT_TRUE(status_shows("request-folder-missing", ""));
  EXPECT_TRUE(status_shows("drives-not-ready", ""));

  // The folder comes back with a request already in it: that it was found
  // is said before the request is taken.
  fs::remove(setup_ / "IN");
  ASSERT_TRUE(said(missing, 2)) << output();
  fs::create_directory(setup_ / "IN.NEW");
  svc::put_file(setup_ / "IN.NEW" / "LAN00001.REQ", svc::dos_lines({"COPY D:\\A.TXT C:\\OUT\\B.TXT"}));
  fs::rename(setup_ / "IN.NEW", setup_ / "IN");
  ASSERT_TRUE(said(found, 2)) << output();
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(req); }, milliseconds(20000))) << output();
  EXPECT_EQ(svc::read_file(setup_ / "OUT" / "B.TXT"), "alpha\r\n");
  const std::string out = output();
  EXPECT_LT(out.rfind(found + "\n"), out.rfind("C:\\IN\\LAN00001.REQ")) << out;
  EXPECT_EQ(count_of(output(), missing + "\n"), 2) << output();
  EXPECT_EQ(count_of(output(), found + "\n"), 2) << output();
  EXPECT_EQ(count_of(output(), no_drive + "\n"), 1) << output();
  EXPECT_TRUE(svc::running(korvane_));
}

}  // namespace
