// korvane --status's lines and Prometheus text from known publications (what
// comes from a publication stays printable ASCII), the viewer's note, and how
// an argument names the folders of instances.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/watch_command.h"
#include "platform/publication.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

dos::Publication published(const std::string& state, int pid = 4242) {
  dos::Publication p;
  p.pid = pid;
  p.state = state;
  return p;
}

TEST(StatusLines, TranslateThePublishedState) {
  struct Case {
    const char* state;
    const char* expected;  // the lines of interest, in their order
  } cases[] = {
      {"started: 1798156800\nrequests-done: 7\nrequests-failed: 2\nrequests-kept: 1\nqueue: 3\n"
       "oldest-waiting-since: 1798156790\n",
       "pid: 4242\nstarted: 2026-12-25T00:00:00Z\nrequests-done: 7\nrequests-failed: 2\nrequests-kept: 1\n"
       "queue: 3\noldest-waiting-seconds: 10\n"},
      // Only printable ASCII comes out: code page 437 letters and glyphs, and
      // control sequences (a title, a clear, DCS and CSI in 8 bits) become "?";
      // times to come count as 0 s.
      {"current: C:\\REQ\\LAN\x84\x01.REQ\ncurrent-since: 1798156900\n",
       "current: C:\\REQ\\LAN??.REQ\ncurrent-seconds: 0\n"},
      {"requests-done: 7\x1b[2J\nqueue: \x1b]0;owned\x07\ncurrent: \x1bP1$r\x1b\\\x90\x9b\x7f\n"
       "waiting-for: X:\\\x1b[H\nwaiting-since: 1798156795\nholder-pid: 1\x1b[1m\nholder-program: sm\x1b[5mbd\n",
       "requests-done: 7?[2J\nrequests-failed: \nrequests-kept: \nqueue: ?]0;owned?\n"
       "oldest-waiting-seconds: \ncurrent: ?P1$r?\\???\ncurrent-seconds: \n"
       "waiting-for: X:\\?[H, held by sm?[5mbd (pid 1)\nwaiting-seconds: 5\nholder-pid: 1?[1m\n"
       "holder-program: sm?[5mbd\n"},
      {"waiting-for: X:\\DL\\A.ZIP\nwaiting-since: 1798156795\nholder-pid: 1234\nholder-program: smbd\n",
       "waiting-for: X:\\DL\\A.ZIP, held by smbd (pid 1234)\nwaiting-seconds: 5\nholder-pid: 1234\n"
       "holder-program: smbd\n"},
      {"waiting-for: X:\\DL\\A.ZIP\nwaiting-since: 1798156795\n",
       "waiting-for: X:\\DL\\A.ZIP, held by another program\nwaiting-seconds: 5\nholder-pid: \n"},
      {"queue: 0\n", "oldest-waiting-seconds: \ncurrent: \ncurrent-seconds: \nwaiting-for: \n"
                    "request-folder-missing: \ndrives-not-ready: \n"},
      // What keeps an instance from serving, as printable ASCII.
      {"request-folder-missing: F:\\REQ\\ (/srv/k\x1b[2J/REQ)\ndrives-not-ready: D: /srv/cd1; E: /srv/cd\x84" "2\n"
       "drives-not-ready-count: 2\n",
       "request-folder-missing: F:\\REQ\\ (/srv/k?[2J/REQ)\ndrives-not-ready: D: /srv/cd1; E: /srv/cd?2\n"},
  };
  for (const auto& c : cases) {
    const std::string lines = korvane::status_lines(published(c.state), "site1", 1798156800);
    EXPECT_EQ(lines.rfind("instance: site1\n", 0), 0u) << lines;
    // Each expected line is there, in the expected order.
    std::size_t at = 0;
    for (std::size_t from = 0; from < std::string(c.expected).size();) {
      const std::string expected(c.expected);
      const std::size_t end = expected.find('\n', from) + 1;
      const std::string line = expected.substr(from, end - from);
      const std::size_t found = lines.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing " << line << "in\n" << lines;
      at = found + line.size();
      from = end;
    }
  }
}

TEST(StatusLines, PrometheusTextNamesTheSiteAndSaysWhenItIsDown) {
  const auto p = published("started: 100\nrequests-done: 7\nqueue: 3\ncurrent: C:\\REQ\\LAN00001.REQ\n"
                           "request-folder-missing: C:\\REQ\\ (/srv/REQ)\ndrives-not-ready: D: /cd\n"
                           "drives-not-ready-count: 1\n");
  const std::string text = korvane::prometheus_text({p}, "/srv/a \"b\"\\c", 160);
  const std::string site = "site=\"/srv/a \\\"b\\\"\\\\c\"";
  const std::string labels = "{" + site + ",pid=\"4242\"} ";
  for (const std::string& want : {"korvane_up{" + site + "} 1\n", "korvane_requests_done_total" + labels + "7\n",
                                  "korvane_requests_failed_total" + labels + "0\n",
                                  "korvane_queue_requests" + labels + "3\n", "korvane_busy" + labels + "1\n",
                                  "korvane_start_time_seconds" + labels + "100\n",
                                  "korvane_request_folder_missing" + labels + "1\n",
                                  "korvane_drives_not_ready" + labels + "1\n",
                                  std::string("# TYPE korvane_requests_done_total counter\n")}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "in\n" << text;
  }
  const std::string down = korvane::prometheus_text({}, "site1", 160);
  EXPECT_NE(down.find("korvane_up{site=\"site1\"} 0\n"), std::string::npos) << down;
  EXPECT_EQ(down.find("korvane_requests"), std::string::npos) << down;
}

// Several instances: korvane_up once for the site, each family once with a
// sample per instance; a value that is no number is 0.
TEST(StatusLines, PrometheusTextHasASetPerInstance) {
  const std::string text = korvane::prometheus_text(
      {published("requests-done: 7\nqueue: 1\n", 101), published("requests-done: 9\x1b[2J\nqueue: 2\n", 102)}, "s",
      160);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  const struct {
    const char* line;
    int times;
  } cases[] = {
      {"korvane_up{site=\"s\"} 1\n", 1},
      {"# TYPE korvane_up gauge\n", 1},
      {"# TYPE korvane_requests_done_total counter\n", 1},
      {"korvane_requests_done_total{site=\"s\",pid=\"101\"} 7\n", 1},
      {"korvane_requests_done_total{site=\"s\",pid=\"102\"} 0\n", 1},
      {"korvane_queue_requests{site=\"s\",pid=\"102\"} 2\n", 1},
      {"korvane_busy{site=\"s\",pid=\"", 2},
  };
  for (const auto& c : cases) {
    int n = 0;
    for (auto at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1)) ++n;
    EXPECT_EQ(n, c.times) << c.line << "in\n" << text;
  }
  // A family's samples follow its TYPE line, before the next family's.
  const auto type = text.find("# TYPE korvane_queue_requests gauge\n");
  const auto first = text.find("korvane_queue_requests{site=\"s\",pid=\"101\"}");
  const auto second = text.find("korvane_queue_requests{site=\"s\",pid=\"102\"}");
  const auto next = text.find("# HELP", type);
  EXPECT_TRUE(type < first && first < second && second < next) << text;
}

TEST(ViewNote, SaysWhichInstanceIsShownAndHowToPickAnother) {
  const struct {
    std::vector<int> all;
    int shown;
    const char* note;
  } cases[] = {
      {{101}, 101, ""},
      {{101, 102}, 101, "2 instances run there; --pid PID shows another: 101 (shown), 102"},
      {{101, 102, 103}, 103, "3 instances run there; --pid PID shows another: 101, 102, 103 (shown)"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::view_note(c.all, c.shown), c.note);
}

// An environment variable set for one test, given back as it was.
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : name_(name) {
    if (const char* v = getenv(name)) kept_ = v;
    setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (kept_) setenv(name_, kept_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> kept_;
};

// A FOLDER is looked for in the user's runtime folders first, in the shared
// temporary folders last.
TEST(FindInstance, FoldersAndNames) {
  korvane_test::TempDir dir;
  fs::create_directories(dir.path() / "site");
  const fs::path kept = fs::current_path();
  fs::current_path(dir.path());
  const EnvSet xdg("XDG_RUNTIME_DIR", (dir.path() / "xdg").string());
  const EnvSet tmp("TMPDIR", (dir.path() / "tmp").string());
  const auto here = korvane::find_instance("");
  EXPECT_EQ(here.why, "");
  EXPECT_EQ(here.label, dir.path().string());
  const auto candidates = dos::runtime_folders_of_folder(dir.path());
  std::vector<fs::path> expected = candidates.runtime;
  expected.insert(expected.end(), candidates.temporary.begin(), candidates.temporary.end());
  EXPECT_EQ(here.folders, expected);
  EXPECT_EQ(here.folders.front(), dos::runtime_folder_of_folder(dir.path()));
  EXPECT_EQ(here.folders.back().parent_path().parent_path(), fs::path("/tmp"));
  EXPECT_EQ(korvane::find_instance(".").folders, here.folders);
  const auto site = korvane::find_instance("site");  // no korvane@site here: the folder
  EXPECT_EQ(site.label, (dir.path() / "site").string());
  EXPECT_EQ(korvane::find_instance("./site").folders, site.folders);
  const auto none = korvane::find_instance("nowhere-site");
  EXPECT_NE(none.why.find("no service instance korvane@nowhere-site"), std::string::npos) << none.why;
  EXPECT_NE(korvane::find_instance("./nowhere").why.find("no folder"), std::string::npos);
  fs::current_path(kept);
}

}  // namespace
