// The poll: a pass goes on past requests that cannot be carried out now.
#include "main/cycle.h"
#include "main_fixture.h"
#include "platform/search.h"

namespace korvane::testing {
namespace {

class PollTest : public MainTest {
 protected:
  void SetUp() override {
    MainTest::SetUp();
    RequestDir = "C:\\REQ\\";
    RequestDrive = "C:";
    fs::create_directories(root_ / "REQ");
    disable_idle_waiting();
  }
  std::string found() const { return FindBuffer.substr(30, FindBuffer.find('\0', 30) - 30); }
};

// Whatever the host's order, the pass passes over empty requests and names
// that are no DOS names, and finds the one request that can be taken; a name
// passed over is recorded once, however many passes see it.
TEST_F(PollTest, PassGoesOnPastRequestsThatCannotBeTaken) {
  for (int i = 0; i < 20; ++i) put(root_ / "REQ" / ("LAN000" + std::to_string(10 + i) + ".REQ"), "");
  put(root_ / "REQ" / "LAN 0001.REQ", "COPY D:\\A X:\\B\r\n");
  put(root_ / "REQ" / "LAN00042.REQ", "COPY D:\\A X:\\B\r\n");
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(poll_for_request());
    EXPECT_EQ(found(), "LAN00042.REQ");
    // Going on after it, the pass sees the rest of the folder, then the next
    // pass comes round to it again.
    ASSERT_TRUE(poll_for_request(true));
    EXPECT_EQ(found(), "LAN00042.REQ");
  }
  EXPECT_EQ(RecentLines.at(1), "LAN 0001.REQ  passed over: no valid DOS name");
  EXPECT_TRUE(RecentLines.at(2).empty());
}

// Two requests that cannot be carried out, seen by pass after pass in turn:
// each failure is recorded once.
TEST_F(PollTest, FailuresTakingTurnsAreRecordedOnce) {
  for (const char* n : {"LAN00001", "LAN00002"}) {
    put(root_ / "REQ" / (std::string(n) + ".REQ"), "COPY D:\\A X:\\B\r\n");
    fs::create_directories(root_ / "REQ" / (std::string(n) + ".BAT"));
  }
  for (int pass = 0; pass < 3; ++pass) {
    FindBuffer = dos::repeat(128, 0);
    dos::find_first(RequestDir + "LAN?????.REQ", FindBuffer);
    do EXPECT_FALSE(translate_request());
    while (dos::find_next(RequestDir + "LAN?????.REQ", FindBuffer));
  }
  EXPECT_NE(RecentLines.at(1).find(".BAT  not written: "), std::string::npos);
  EXPECT_NE(RecentLines.at(2).find(".BAT  not written: "), std::string::npos);
  EXPECT_NE(RecentLines.at(1), RecentLines.at(2));
  EXPECT_TRUE(RecentLines.at(3).empty());
}

}  // namespace
}  // namespace korvane::testing
