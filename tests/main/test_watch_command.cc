// korvane --status's lines and Prometheus text from known publications, and
// how an argument names an instance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "main/watch_command.h"
#include "platform/publication.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

dos::Publication published(const std::string& state) {
  dos::Publication p;
  p.pid = 4242;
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
      // Code page 437 in a request's path comes out as UTF-8; times to come count as 0 s.
      {"current: C:\\REQ\\LAN\x84\x01.REQ\ncurrent-since: 1798156900\n",
       "current: C:\\REQ\\LAN\xC3\xA4\xE2\x98\xBA.REQ\ncurrent-seconds: 0\n"},
      {"waiting-for: X:\\DL\\A.ZIP\nwaiting-since: 1798156795\nholder-pid: 1234\nholder-program: smbd\n",
       "waiting-for: X:\\DL\\A.ZIP, held by smbd (pid 1234)\nwaiting-seconds: 5\nholder-pid: 1234\n"
       "holder-program: smbd\n"},
      {"waiting-for: X:\\DL\\A.ZIP\nwaiting-since: 1798156795\n",
       "waiting-for: X:\\DL\\A.ZIP, held by another program\nwaiting-seconds: 5\nholder-pid: \n"},
      {"queue: 0\n", "oldest-waiting-seconds: \ncurrent: \ncurrent-seconds: \nwaiting-for: \n"},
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
  const auto p = published("started: 100\nrequests-done: 7\nqueue: 3\ncurrent: C:\\REQ\\LAN00001.REQ\n");
  const std::string text = korvane::prometheus_text(&p, "/srv/a \"b\"\\c", 160);
  const std::string labels = "{site=\"/srv/a \\\"b\\\"\\\\c\"} ";
  for (const std::string& want : {"korvane_up" + labels + "1\n", "korvane_requests_done_total" + labels + "7\n",
                                  "korvane_requests_failed_total" + labels + "0\n",
                                  "korvane_queue_requests" + labels + "3\n", "korvane_busy" + labels + "1\n",
                                  "korvane_start_time_seconds" + labels + "100\n",
                                  std::string("# TYPE korvane_requests_done_total counter\n")}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "in\n" << text;
  }
  const std::string down = korvane::prometheus_text(nullptr, "site1", 160);
  EXPECT_NE(down.find("korvane_up{site=\"site1\"} 0\n"), std::string::npos) << down;
  EXPECT_EQ(down.find("korvane_requests"), std::string::npos) << down;
}

TEST(FindInstance, FoldersAndNames) {
  korvane_test::TempDir dir;
  fs::create_directories(dir.path() / "site");
  const fs::path kept = fs::current_path();
  fs::current_path(dir.path());
  const auto here = korvane::find_instance("");
  EXPECT_EQ(here.why, "");
  EXPECT_EQ(here.label, dir.path().string());
  EXPECT_EQ(here.folder, dos::runtime_folder_of_folder(dir.path()));
  EXPECT_EQ(korvane::find_instance(".").folder, here.folder);
  const auto site = korvane::find_instance("site");  // no korvane@site here: the folder
  EXPECT_EQ(site.label, (dir.path() / "site").string());
  EXPECT_EQ(korvane::find_instance("./site").folder, site.folder);
  const auto none = korvane::find_instance("nowhere-site");
  EXPECT_NE(none.why.find("no service instance korvane@nowhere-site"), std::string::npos) << none.why;
  EXPECT_NE(korvane::find_instance("./nowhere").why.find("no folder"), std::string::npos);
  fs::current_path(kept);
}

}  // namespace
