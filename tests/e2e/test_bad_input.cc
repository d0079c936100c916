// Bad input: requests, folders, configurations and terminals that are not
// what they should be. Each case has one clear outcome, and nothing is lost:
// korvane goes on, and a good request dropped after the bad one is carried
// out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/reliab_site.h"

namespace {

using namespace reliab;

constexpr std::uintmax_t kSmall = 5000;
const char* const kGood = "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\GOOD.DAT\r\n";

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.standard_config();
    write_pattern_file(site_.d() / "FILES" / "SMALL.DAT", kSmall, 1);
  }

  bool gone(const std::string& request) const {
    return !fs::exists(site_.req() / request) && !fs::exists(site_.req() / (request.substr(0, 9) + "BAT"));
  }
  bool copied(const std::string& dest) const {
    return same_content(site_.out() / dest, site_.d() / "FILES" / "SMALL.DAT");
  }
  // A good request after the bad one is carried out: korvane went on.
  void expect_goes_on(const std::string& name = "LAN09999.REQ", const std::string& dest = "GOOD.DAT") {
    site_.drop_request(name, "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\" + dest + "\r\n");
    EXPECT_TRUE(wait_until([&] { return gone(name) && copied(dest); }, 20s)) << "korvane did not go on";
    EXPECT_TRUE(site_.running());
  }
  bool logged(const std::string& text) const { return site_.log().find(text) != std::string::npos; }

  Site site_;
};

TEST_F(BadInput, RequestOfBinaryBytesRunsOnlyItsCommandsAndIsRemoved) {
  std::mt19937 rng(7);
  std::string junk;
  for (int i = 0; i < 4000; ++i) {
    char c = static_cast<char>(rng() % 256);
    if (c == 26) c = 27;  // a Ctrl-Z would end the request here
    junk += c;
  }
  site_.start();
  site_.drop_request("LAN00001.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\FIRST.DAT\r\n" + junk +
                                         "\r\nCOPY D:\\FILES\\SMALL.DAT C:\\OUT\\LAST.DAT\r\n");
  ASSERT_TRUE(wait_until([&] { return gone("LAN00001.REQ"); }, 20s));
  EXPECT_TRUE(copied("FIRST.DAT"));
  EXPECT_TRUE(copied("LAST.DAT"));
  // Junk lines the interpreter would read otherwise than the columns are not run.
  EXPECT_TRUE(site_.screen().find("refused: ") != std::string::npos) << site_.screen();
  expect_goes_on();
  // The junk made nothing anywhere else.
  EXPECT_EQ(Site::names_in(site_.out()), (std::set<std::string>{"FIRST.DAT", "LAST.DAT", "GOOD.DAT"}));
  EXPECT_EQ(Site::names_in(site_.c()), (std::set<std::string>{"KORVANE.CFG", "KORVANE.LOG", "OUT", "REQ"}));
}

TEST_F(BadInput, ZeroBytesAreDroppedFromRequestLines) {
  site_.start();
  site_.drop_request("LAN00001.REQ", std::string("CO\0PY D:\\FILES\\\0SMALL.DAT C:\\OUT\\A\0B.DAT\r\n\0\0\0", 45));
  site_.drop_request("LAN00002.REQ", std::string(4096, '\0'));
  ASSERT_TRUE(wait_until([&] { return gone("LAN00001.REQ") && gone("LAN00002.REQ"); }, 20s));
  EXPECT_TRUE(copied("AB.DAT"));
  expect_goes_on();
}

TEST_F(BadInput, LineLongerThanATextIsReportedAndPassedOver) {
  // Many requests behind it, so that some follow it in the folder's order.
  site_.drop_request("LAN00001.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\FIRST.DAT\r\n" + std::string(40000, 'X') +
                                         "\r\nCOPY D:\\FILES\\SMALL.DAT C:\\OUT\\LAST.DAT\r\n");
  for (int i = 0; i < 6; ++i)
    site_.drop_request("LAN0900" + std::to_string(i) + ".REQ",
                       "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\GOOD" + std::to_string(i) + ".DAT\r\n");
  site_.start();
  ASSERT_TRUE(wait_until([&] { return Site::names_in(site_.req()).empty(); }, 20s))
      << ::testing::PrintToString(Site::names_in(site_.req()));
  EXPECT_TRUE(logged("\r\nLAN00001.REQ  line skipped: Illegal function call\r\n")) << site_.log();
  EXPECT_TRUE(copied("FIRST.DAT"));
  EXPECT_TRUE(copied("LAST.DAT"));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(copied("GOOD" + std::to_string(i) + ".DAT")) << i;
  expect_goes_on();
}

TEST_F(BadInput, RequestOfOneGibibyteIsReadThroughInBoundedMemory) {
  const fs::path aside = site_.root() / "LAN00001.REQ";
  {
    std::ofstream out(aside, std::ios::binary);
    out << "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\HEAD.DAT\r\n";
  }
  // Zero bytes up to 1 GiB (a hole), then one more line.
  const std::string tail = "\r\nCOPY D:\\FILES\\SMALL.DAT C:\\OUT\\TAIL.DAT\r\n";
  fs::resize_file(aside, (std::uintmax_t{1} << 30) - tail.size());
  std::ofstream(aside, std::ios::binary | std::ios::app) << tail;
  ASSERT_EQ(fs::file_size(aside), std::uintmax_t{1} << 30);
  site_.start();
  const long before = resident_kb(site_.pid());
  fs::rename(aside, site_.req() / "LAN00001.REQ");
  long peak = before;
  ASSERT_TRUE(wait_until(
      [&] {
        peak = std::max(peak, resident_kb(site_.pid()));
        return gone("LAN00001.REQ");
      },
      120s));
  EXPECT_TRUE(copied("HEAD.DAT"));
  EXPECT_TRUE(copied("TAIL.DAT"));
  EXPECT_LT(peak - before, 64 * 1024) << "resident memory grew by " << peak - before << " kB";
  RecordProperty("resident_growth_kb", std::to_string(peak - before));
  expect_goes_on();
}

TEST_F(BadInput, RequestThatIsASymbolicLink) {
  // Out of the drive, or dangling: invisible, never taken, never deleted.
  write_file(site_.root() / "outside.req", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\OUT.DAT\r\n");
  fs::create_symlink(site_.root() / "outside.req", site_.req() / "LAN00001.REQ");
  fs::create_symlink("../NOWHERE.REQ", site_.req() / "LAN00002.REQ");
  // Inside the drive: a request like any other; the link is deleted, not its target.
  fs::create_directories(site_.c() / "HELD");
  write_file(site_.c() / "HELD" / "REAL.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\IN.DAT\r\n");
  fs::create_symlink("../HELD/REAL.REQ", site_.req() / "LAN00003.REQ");
  site_.start();
  ASSERT_TRUE(wait_until([&] { return !fs::is_symlink(site_.req() / "LAN00003.REQ"); }, 20s));
  EXPECT_TRUE(wait_until([&] { return copied("IN.DAT"); }, 5s));
  EXPECT_TRUE(fs::exists(site_.c() / "HELD" / "REAL.REQ"));
  expect_goes_on();
  EXPECT_FALSE(fs::exists(site_.out() / "OUT.DAT"));
  EXPECT_TRUE(fs::is_symlink(site_.req() / "LAN00001.REQ"));
  EXPECT_TRUE(fs::is_symlink(site_.req() / "LAN00002.REQ"));
  EXPECT_TRUE(fs::exists(site_.root() / "outside.req"));
}

TEST_F(BadInput, PathsThatClimbOutOfTheirDriveAreRefused) {
  write_file(site_.root() / "SECRET.TXT", "secret");
  const std::set<std::string> root_before = Site::names_in(site_.root());
  site_.start();
  site_.drop_request("LAN00001.REQ",
                     "COPY D:\\..\\SECRET.TXT C:\\OUT\\STOLEN.TXT\r\n"
                     "COPY D:\\FILES\\..\\..\\..\\SECRET.TXT C:\\OUT\\STOLEN2.TXT\r\n"
                     "COPY D:\\FILES\\SMALL.DAT C:\\..\\ESCAPE.DAT\r\n"
                     "COPY D:\\FILES\\SMALL.DAT X:\\OUT\\..\\..\\ESCAPE2.DAT\r\n"
                     "MD   C:\\..\\..\\ESCAPED\r\n"
                     "COPY D:/FILES/SMALL.DAT C:/OUT/../../ESCAPE3.DAT\r\n");
  ASSERT_TRUE(wait_until([&] { return gone("LAN00001.REQ"); }, 20s));
  EXPECT_EQ(Site::names_in(site_.out()), std::set<std::string>{});
  std::set<std::string> root_after = Site::names_in(site_.root());
  for (auto it = root_after.begin(); it != root_after.end();)
    it = it->find('.') != std::string::npos && *it != "SECRET.TXT" ? root_after.erase(it) : ++it;  // the harness's
  EXPECT_EQ(root_after, root_before);
  EXPECT_EQ(Site::names_in(site_.root().parent_path()).count("ESCAPED"), 0u);
  const std::string screen = site_.screen();
  EXPECT_NE(screen.find("Invalid path"), std::string::npos) << screen;
  EXPECT_NE(screen.find("refused: MD   C:"), std::string::npos) << screen;  // not carried out at all
  expect_goes_on();
}

TEST_F(BadInput, RequestFolderReplacedByAFileThenMadeAgain) {
  site_.start();
  expect_goes_on("LAN00001.REQ", "BEFORE.DAT");
  fs::remove_all(site_.req());
  write_file(site_.req(), "not a folder");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(site_.running());
  fs::remove(site_.req());
  std::this_thread::sleep_for(500ms);
  fs::create_directories(site_.req());
  expect_goes_on("LAN00002.REQ", "AFTER.DAT");
  // Removed and made again at once, under a watch.
  fs::remove_all(site_.req());
  fs::create_directories(site_.req());
  expect_goes_on("LAN00003.REQ", "AGAIN.DAT");
}

TEST_F(BadInput, SourceDriveFolderRemovedWhileRunning) {
  site_.start();
  expect_goes_on("LAN00001.REQ", "BEFORE.DAT");
  const fs::path saved = site_.root() / "d.saved";
  fs::rename(site_.d(), saved);
  site_.drop_request("LAN00002.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\OUT\\MISSING.DAT\r\n");
  ASSERT_TRUE(wait_until([&] { return gone("LAN00002.REQ"); }, 20s));
  EXPECT_FALSE(fs::exists(site_.out() / "MISSING.DAT"));
  EXPECT_TRUE(site_.running());
  fs::rename(saved, site_.d());
  expect_goes_on("LAN00003.REQ", "AFTER.DAT");
}

TEST_F(BadInput, RequestDriveFolderRemovedWhileRunningAndMadeAgain) {
  site_.start();
  expect_goes_on("LAN00001.REQ", "BEFORE.DAT");
  const std::string config = read_file(site_.c() / "KORVANE.CFG");
  fs::remove_all(site_.c());
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(site_.running());
  fs::create_directories(site_.req());
  fs::create_directories(site_.out());
  write_file(site_.c() / "KORVANE.CFG", config);
  expect_goes_on("LAN00002.REQ", "AFTER.DAT");
}

TEST_F(BadInput, LogFileThatCannotBeWrittenLosesNoRequest) {
  for (const char* log : {"C:\\LOGDIR", "C:\\NODIR\\KORVANE.LOG"}) {
    SCOPED_TRACE(log);
    Site site;
    fs::create_directories(site.c() / "LOGDIR");
    site.config(std::string("REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\nLOGFILE ") + log + "\r\n");
    write_pattern_file(site.d() / "FILES" / "SMALL.DAT", kSmall, 1);
    site.start();
    site.drop_request("LAN00001.REQ", kGood);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(site.req() / "LAN00001.REQ") && fs::exists(site.out() / "GOOD.DAT"); },
                           20s));
    EXPECT_TRUE(wait_until([&] { return site.screen().find("LAN00001.REQ") != std::string::npos; }, 5s))
        << site.screen();
    EXPECT_TRUE(site.running());
  }
}

TEST_F(BadInput, ConfigurationWithOddBytesAndVeryLongLines) {
  std::mt19937 rng(3);
  std::string junk;
  for (int i = 0; i < 3000; ++i) junk += static_cast<char>(rng() % 26 == 0 ? '\r' : 32 + rng() % 224);
  site_.config(junk + "\r\n" + std::string(40000, 'L') + "\r\n\0\0VALID-DRIVES D\r\n\x01\x02\xff\r\n" +
               std::string(100, '\0') + "REQUEST-DIR C:\\REQ\r\n" + std::string(32000, ' ') + "LOGFILE C:\\ODD.LOG\r\n");
  site_.start();
  site_.drop_request("LAN00001.REQ", kGood);
  EXPECT_TRUE(wait_until([&] { return gone("LAN00001.REQ") && copied("GOOD.DAT"); }, 20s)) << site_.screen();
  EXPECT_TRUE(fs::exists(site_.c() / "ODD.LOG"));
}

TEST_F(BadInput, ConfigurationWhoseReadingEndsBeforeItsRequestDirectory) {
  // Two lines in a row that cannot be read end the reading: no request
  // directory, and start-up ends with its message.
  site_.config(std::string(40000, 'A') + "\r\n" + std::string(40000, 'B') + "\r\nREQUEST-DIR C:\\REQ\r\n");
  site_.start();
  ASSERT_TRUE(wait_until([&] { return site_.screen().find("cannot be read to its end") != std::string::npos; }, 10s))
      << site_.screen();
  ASSERT_TRUE(wait_until([&] { return site_.ended(); }, 10s));
  EXPECT_EQ(site_.exit_status(), 78);
}

TEST_F(BadInput, TerminalClosedWhileIdleEndsKorvane) {
  site_.start();
  expect_goes_on("LAN00001.REQ", "BEFORE.DAT");
  const pid_t p = site_.pid();
  site_.kill_tmux_server();
  EXPECT_TRUE(wait_until([&] { return !alive(p); }, 10s)) << "korvane outlived its terminal";
}

TEST_F(BadInput, TerminalClosedDuringACopyKeepsTheRequestForTheNextStart) {
  constexpr std::uintmax_t kBig = 256u << 20;
  write_pattern_file(site_.d() / "FILES" / "BIG.DAT", kBig, 2);
  site_.start();
  site_.drop_request("LAN00001.REQ", "COPY D:\\FILES\\BIG.DAT C:\\OUT\\BIG.DAT\r\n");
  ASSERT_TRUE(wait_until([&] { return site_.interpreter() > 0; }, 10s));
  const pid_t p = site_.pid(), cmd = site_.interpreter();
  site_.remember(cmd);
  site_.kill_tmux_server();
  ASSERT_TRUE(wait_until([&] { return !alive(p) && !alive(cmd); }, 30s));
  // Either the copy was finished and the request done, or neither.
  const bool done = !fs::exists(site_.req() / "LAN00001.REQ");
  if (done) {
    EXPECT_TRUE(same_content(site_.out() / "BIG.DAT", site_.d() / "FILES" / "BIG.DAT"));
  }
  for (const std::string& n : Site::names_in(site_.out())) EXPECT_EQ(n, "BIG.DAT");
  site_.start();
  EXPECT_TRUE(wait_until([&] { return gone("LAN00001.REQ"); }, 30s));
  EXPECT_TRUE(same_content(site_.out() / "BIG.DAT", site_.d() / "FILES" / "BIG.DAT"));
}

}  // namespace
