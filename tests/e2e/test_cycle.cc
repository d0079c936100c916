// The request cycle end to end: the real korvane and korvane-cmd in tmux,
// requests dropped into a real folder, holders as second processes.
#include <algorithm>

#include "cycle_harness.h"

namespace korvane_e2e {
namespace {

const std::string kArrow = "\xC0\xC4\x10 ";
const std::string kArrowUtf8 = "\u2514\u2500\u25BA ";

class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.standard_config();
    fs::create_directories(site_.c() / "OUT");
    write_file(site_.d() / "FILES" / "A.TXT", std::string("alpha\0\xFF\r\n", 9) + std::string(5000, 'a'));
    write_file(site_.d() / "FILES" / "B.TXT", "bravo\r\n");
  }
  // Destinations are written as a client names them, on X:, which is mapped
  // onto the same folder as the request drive C:.
  void start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = {"KORVANE_DRIVE_X=" + quoted(site_.c().string())};
    env.insert(env.end(), more.begin(), more.end());
    site_.start(env);
  }
  bool request_folder_empty() const { return fs::is_empty(site_.req()); }
  std::string request_folder() const {
    std::string names;
    for (const auto& e : fs::directory_iterator(site_.req())) names += e.path().filename().string() + " ";
    return names;
  }
  std::string log() const { return read_file(site_.c() / "KORVANE.LOG"); }

  Site site_;
};

TEST_F(CycleTest, TwoCopyLinesAreCarriedOut) {
  start();
  const std::time_t before = std::time(nullptr);
  site_.drop_request("LAN00001.REQ", "COPY D:\\FILES\\A.TXT X:\\OUT\\A.TXT\r\nCOPY D:\\FILES\\B.TXT X:\\OUT\\B.TXT\r\n");
  ASSERT_TRUE(wait_until([&] { return request_folder_empty(); }));
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(read_file(site_.c() / "OUT" / "A.TXT"), read_file(site_.d() / "FILES" / "A.TXT"));
  EXPECT_EQ(read_file(site_.c() / "OUT" / "B.TXT"), "bravo\r\n");

  const std::string log_text = log();
  const std::string head = "C:\\REQ\\LAN00001.REQ  ";
  ASSERT_EQ(log_text.substr(0, head.size()), head) << log_text;
  const auto first_end = log_text.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(stamp_within(log_text.substr(head.size(), first_end - head.size()), before, after)) << log_text;
  EXPECT_EQ(log_text.substr(first_end),
            "\r\n" + kArrow + "D:\\FILES\\A.TXT \r\n" + kArrow + "D:\\FILES\\B.TXT \r\n");

  ASSERT_TRUE(wait_until([&] { return site_.screen_has("D:     2 100.0 %"); })) << site_.screen();
  const std::string screen = site_.screen();
  EXPECT_NE(screen.find(head), std::string::npos) << screen;
  EXPECT_NE(screen.find(kArrowUtf8 + "D:\\FILES\\A.TXT"), std::string::npos) << screen;
  EXPECT_NE(screen.find(kArrowUtf8 + "D:\\FILES\\B.TXT"), std::string::npos) << screen;
  EXPECT_TRUE(site_.running());
}

TEST_F(CycleTest, HeldDestinationHoldsTheCycleUntilReleased) {
  HoldingInterpreter holder(site_.root(), site_.c() / "OUT" / "A.TXT");
  start({"COMSPEC=" + quoted(holder.path().string())});
  site_.drop_request("LAN00001.REQ", "COPY D:\\FILES\\B.TXT X:\\OUT\\A.TXT\r\n");
  // The batch has run and is gone: the cycle now waits for the destination.
  ASSERT_TRUE(wait_until([&] { return holder.holding(); }));
  ASSERT_TRUE(wait_until([&] { return !fs::exists(site_.req() / "LAN00001.BAT"); }));
  EXPECT_EQ(read_file(site_.c() / "OUT" / "A.TXT"), "bravo\r\n");
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(fs::exists(site_.req() / "LAN00001.REQ"));
  // A second request is not taken meanwhile.
  site_.drop_request("LAN00002.REQ", "COPY D:\\FILES\\B.TXT X:\\OUT\\C.TXT\r\n");
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(fs::exists(site_.c() / "OUT" / "C.TXT"));
  holder.release();
  ASSERT_TRUE(wait_until([&] { return !fs::exists(site_.req() / "LAN00001.REQ"); }));
  // The second request is taken next; its own holder is released at once.
  ASSERT_TRUE(wait_until([&] { return holder.holding(); }));
  holder.release();
  ASSERT_TRUE(wait_until([&] { return request_folder_empty(); })) << request_folder() << site_.screen();
  EXPECT_EQ(read_file(site_.c() / "OUT" / "C.TXT"), "bravo\r\n");
}

TEST_F(CycleTest, RequestHeldByItsWriterWaitsUntilClosed) {
  start();
  const fs::path req = site_.req() / "LAN00007.REQ";
  {
    std::ofstream writer(req, std::ios::binary);
    writer << "COPY D:\\FILES\\A.TXT X:\\OUT\\A.TXT\r\n" << std::flush;
    std::this_thread::sleep_for(2000ms);
    EXPECT_FALSE(fs::exists(site_.req() / "LAN00007.BAT"));
    EXPECT_FALSE(fs::exists(site_.c() / "OUT" / "A.TXT"));
    EXPECT_EQ(log(), "");
    writer << "COPY D:\\FILES\\B.TXT X:\\OUT\\B.TXT\r\n";
  }
  ASSERT_TRUE(wait_until([&] { return request_folder_empty(); }));
  EXPECT_EQ(read_file(site_.c() / "OUT" / "A.TXT"), read_file(site_.d() / "FILES" / "A.TXT"));
  EXPECT_EQ(read_file(site_.c() / "OUT" / "B.TXT"), "bravo\r\n");
  const std::string log_text = log();
  EXPECT_EQ(log_text.find("C:\\REQ\\LAN00007.REQ"), 0u) << log_text;
  EXPECT_EQ(log_text.find("C:\\REQ\\LAN00007.REQ", 1), std::string::npos) << log_text;
  EXPECT_NE(log_text.find(kArrow + "D:\\FILES\\B.TXT \r\n"), std::string::npos) << log_text;
}

// The requests' names in the order the log shows them taken.
std::vector<std::string> taken_order(const std::string& log_text) {
  std::vector<std::string> names;
  const std::string head = "C:\\REQ\\";
  for (auto at = log_text.find(head); at != std::string::npos; at = log_text.find(head, at + 1))
    names.push_back(log_text.substr(at + head.size(), 12));
  return names;
}

// The request names of the folder in the host's own order.
std::vector<std::string> listed_requests(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.size() == 12 && n.substr(8) == ".REQ") names.push_back(n);
  }
  return names;
}

// Names in an order that is neither that of their spelling nor, as the test
// checks, the directory's.
std::vector<std::string> scrambled_names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "LAN%05d.REQ", (i * 17) % count % 100000);
    names.push_back(name);
  }
  return names;
}

std::string copy_line(const std::string& request) {
  return "COPY D:\\FILES\\B.TXT X:\\OUT\\" + request.substr(3, 5) + ".TXT\r\n";
}

// A backlog that builds while korvane cannot run (stopped, its notices
// queued): the requests are taken oldest first, whatever order the
// directory lists them in.
TEST_F(CycleTest, BacklogIsTakenOldestFirst) {
  start();
  ASSERT_TRUE(wait_until([&] { return site_.screen_has("Recent Activity"); })) << site_.screen();
  ASSERT_EQ(kill(site_.pid(), SIGSTOP), 0);
  const std::vector<std::string> dropped = scrambled_names(40);
  for (const std::string& name : dropped) site_.drop_request(name, copy_line(name));
  const std::vector<std::string> listed = listed_requests(site_.req());
  ASSERT_EQ(kill(site_.pid(), SIGCONT), 0);
  ASSERT_NE(listed, dropped) << "the directory lists them in the order they came: nothing to show";
  ASSERT_TRUE(wait_until([&] { return request_folder_empty(); }, 30s)) << request_folder();
  EXPECT_EQ(taken_order(log()), dropped);
  for (const std::string& name : dropped)
    EXPECT_EQ(read_file(site_.c() / "OUT" / (name.substr(3, 5) + ".TXT")), "bravo\r\n") << name;
}

// A queue found at start is taken in the order of the requests' last
// changes (their writes, or the renames that brought them in).
TEST_F(CycleTest, QueueFoundAtStartIsTakenOldestFirst) {
  const std::vector<std::string> dropped = scrambled_names(25);
  for (const std::string& name : dropped) {
    site_.drop_request(name, copy_line(name));
    std::this_thread::sleep_for(15ms);  // the file system's clock ticks coarsely
  }
  ASSERT_NE(listed_requests(site_.req()), dropped) << "the directory lists them in the order they came";
  start();
  ASSERT_TRUE(wait_until([&] { return request_folder_empty(); }, 30s)) << request_folder();
  EXPECT_EQ(taken_order(log()), dropped);
}

// More notices than the kernel queues while korvane cannot read them: the
// request folder is listed again, and every request is carried out once.
TEST_F(CycleTest, OverflowedNoticesLoseNoRequest) {
  long queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 1'000'000) GTEST_SKIP() << "queue of " << queued << " notices";
  start();
  ASSERT_TRUE(wait_until([&] { return site_.screen_has("Recent Activity"); })) << site_.screen();
  ASSERT_EQ(kill(site_.pid(), SIGSTOP), 0);
  const std::vector<std::string> names = scrambled_names(20);
  for (std::size_t i = 0; i < 10; ++i) site_.drop_request(names[i], copy_line(names[i]));
  // Two notices a rename: the queue is full before the last ten arrive.
  write_file(site_.req() / "CHURN.A", "x");
  for (long i = 0; i < queued / 2 + 16; ++i)
    fs::rename(site_.req() / (i % 2 ? "CHURN.B" : "CHURN.A"), site_.req() / (i % 2 ? "CHURN.A" : "CHURN.B"));
  for (std::size_t i = 10; i < names.size(); ++i) site_.drop_request(names[i], copy_line(names[i]));
  ASSERT_EQ(kill(site_.pid(), SIGCONT), 0);
  ASSERT_TRUE(wait_until([&] { return listed_requests(site_.req()).empty(); }, 30s)) << request_folder();
  std::vector<std::string> taken = taken_order(log());
  std::sort(taken.begin(), taken.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(taken, expected);
  for (const std::string& name : names)
    EXPECT_EQ(read_file(site_.c() / "OUT" / (name.substr(3, 5) + ".TXT")), "bravo\r\n") << name;
}

// A request kept for a later round (its interpreter could not be started)
// is tried again a second later, though nothing in its folder changes.
TEST_F(CycleTest, KeptRequestIsTriedAgainWithoutAChangeOfItsFolder) {
  const fs::path interpreter = site_.root() / "later" / "interpreter.sh";
  start({"COMSPEC=" + quoted(interpreter.string())});
  site_.drop_request("LAN00001.REQ", copy_line("LAN00001.REQ"));
  ASSERT_TRUE(wait_until([&] { return log().find(".BAT  not run: ") != std::string::npos; })) << log();
  write_file(interpreter, "#!/bin/sh\nexec " + quoted(env_or("KORVANE_BIN_DIR", "build/bin") + "/korvane-cmd") +
                              " \"$@\"\n");
  fs::permissions(interpreter, fs::perms::owner_all);
  ASSERT_TRUE(wait_until([&] { return request_folder_empty(); }, 10s)) << request_folder() << log();
  EXPECT_EQ(read_file(site_.c() / "OUT" / "00001.TXT"), "bravo\r\n");
}

TEST_F(CycleTest, CtrlCEndsWithStatusZeroAndTheTerminalRestored) {
  start();
  ASSERT_TRUE(wait_until([&] { return site_.screen_has("Recent Activity"); })) << site_.screen();
  site_.keys("x C-c");
  ASSERT_TRUE(wait_until([&] { return site_.ended(); }, 5s)) << site_.screen();
  EXPECT_EQ(site_.exit_status(), 0);
  EXPECT_TRUE(site_.terminal_restored());
}

// SIGTERM during the wait for a destination ends korvane at once; the
// request stays, and its batch, which came to its end, is not run again at
// the next start (the interpreter COMSPEC names would hold the file anew).
TEST_F(CycleTest, SigtermDuringTheDestinationWaitEndsAtOnceAndKeepsTheRequest) {
  HoldingInterpreter holder(site_.root(), site_.c() / "OUT" / "A.TXT");
  start({"COMSPEC=" + quoted(holder.path().string())});
  site_.drop_request("LAN00001.REQ", "COPY D:\\FILES\\B.TXT X:\\OUT\\A.TXT\r\n");
  ASSERT_TRUE(wait_until([&] { return holder.holding(); }));
  ASSERT_TRUE(wait_until([&] { return !fs::exists(site_.req() / "LAN00001.BAT"); }));
  ASSERT_EQ(kill(site_.pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return site_.ended(); }, 10s)) << "korvane waited for the destination";
  EXPECT_EQ(site_.exit_status(), 0);
  EXPECT_TRUE(fs::exists(site_.req() / "LAN00001.REQ"));
  EXPECT_TRUE(site_.terminal_restored());

  holder.release();
  start({"COMSPEC=" + quoted(holder.path().string())});
  ASSERT_TRUE(wait_until([&] { return request_folder_empty(); }, 10s)) << request_folder();
  EXPECT_FALSE(holder.holding()) << "the batch ran again";
  EXPECT_EQ(read_file(site_.c() / "OUT" / "A.TXT"), "bravo\r\n");
}

TEST(StartUp, NoRequestDirGivesItsMessageAndEnds) {
  Site site;
  site.config("VALID-DRIVES D\r\nLOGFILE C:\\KORVANE.LOG\r\n");
  site.start();
  ASSERT_TRUE(wait_until([&] { return site.screen_has("KORVANE.CFG has no Request-Dir statement"); }, 5s))
      << site.screen();
  EXPECT_TRUE(site.running());  // the 5-second pause
  ASSERT_TRUE(wait_until([&] { return site.ended(); }, 10s));
  EXPECT_EQ(site.exit_status(), 78) << "a start-up that cannot go on must not report success";
  EXPECT_TRUE(site.terminal_restored());
  EXPECT_FALSE(fs::exists(site.c() / "KORVANE.LOG"));
}

// On a terminal a missing KORVANE.CFG names the folder that was searched.
TEST(StartUp, MissingConfigurationNamesTheFolderOnTheTerminal) {
  Site site;
  site.start();
  const std::string want = "KORVANE.CFG not found in " + fs::canonical(site.c()).string();
  ASSERT_TRUE(wait_until([&] { return site.screen_has(want); }, 5s)) << site.screen();
  ASSERT_TRUE(wait_until([&] { return site.ended(); }, 10s));
  EXPECT_EQ(site.exit_status(), 78);
  EXPECT_TRUE(site.terminal_restored());
}

}  // namespace
}  // namespace korvane_e2e
