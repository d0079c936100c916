// SIGHUP at a korvane run by hand in a real terminal (tmux, a server of each
// test's own): while the terminal is there it reads KORVANE.CFG anew and the
// screen says so; the terminal closed ends korvane, in the middle of a
// request too, and keeps the request. Only the test's own processes are
// signalled, by their pid.
#include <gtest/gtest.h>

#include "e2e/cycle_harness.h"
#include "support/child.h"

namespace {

using namespace korvane_e2e;

TEST(Hangup, SighupAtALiveTerminalReadsTheConfigurationAnew) {
  Site site;
  site.standard_config();
  site.start();
  ASSERT_TRUE(wait_until([&] { return site.screen_has("KIVO CD-ROM File Staging"); })) << site.screen();
  kill(site.pid(), SIGHUP);
  ASSERT_TRUE(wait_until([&] { return site.screen_has("KORVANE.CFG read again: no change"); })) << site.screen();
  site.config("REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D E\r\nLOGFILE C:\\KORVANE.LOG\r\n");
  kill(site.pid(), SIGHUP);
  ASSERT_TRUE(wait_until([&] { return site.screen_has("KORVANE.CFG read again: VALID-DRIVES D: E: (was D:)"); }))
      << site.screen();
  // The drive box shows the new drive.
  EXPECT_NE(site.screen().find("\u2551E:"), std::string::npos) << site.screen();
  write_file(site.d() / "FILES" / "A.TXT", "alpha\r\n");
  fs::create_directories(site.c() / "OUT");
  site.drop_request("LAN00001.REQ", "COPY D:\\FILES\\A.TXT X:\\OUT\\A.TXT\r\n");
  ASSERT_TRUE(wait_until([&] { return !fs::exists(site.req() / "LAN00001.REQ"); })) << site.screen();
  EXPECT_EQ(read_file(site.c() / "OUT" / "A.TXT"), "alpha\r\n");
  EXPECT_TRUE(site.running());
}

// The request waits for a destination that another process keeps open, for
// as long as that process lives; the terminal goes meanwhile.
TEST(Hangup, AClosedTerminalEndsKorvaneInTheMiddleOfARequestAndKeepsIt) {
  Site site;
  site.standard_config();
  fs::create_directories(site.c() / "OUT");
  write_file(site.c() / "OUT" / "HELD.TXT", "held\r\n");
  korvane_test::Child holder(
      {env_or("KORVANE_TEST_BIN_DIR", ".") + "/holder", "read", (site.c() / "OUT" / "HELD.TXT").string()});
  ASSERT_TRUE(holder.wait_for_line("ready"));
  site.start();
  ASSERT_TRUE(wait_until([&] { return site.screen_has("KIVO CD-ROM File Staging"); })) << site.screen();
  const pid_t korvane = site.pid();
  // The source is missing: the copy fails and leaves HELD.TXT, still held.
  site.drop_request("LAN00001.REQ", "COPY D:\\FILES\\NONE.TXT C:\\OUT\\HELD.TXT\r\n");
  ASSERT_TRUE(wait_until([&] {
    return read_file(site.c() / "KORVANE.LOG").find("File not found") != std::string::npos &&
           !fs::exists(site.req() / "LAN00001.BAT");
  })) << site.screen();
  site.stop_terminal();
  ASSERT_TRUE(wait_until([&] { return kill(korvane, 0) != 0 || !site.running(); }, 15s))
      << "korvane goes on without its terminal";
  EXPECT_TRUE(fs::exists(site.req() / "LAN00001.REQ")) << "the request went";
  EXPECT_NE(read_file(site.c() / "KORVANE.LOG").find("LAN00001.REQ  interrupted: kept for a later run"),
            std::string::npos)
      << read_file(site.c() / "KORVANE.LOG");
}

}  // namespace
