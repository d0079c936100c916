// A destination that another program is still writing, with korvane in a
// real terminal (tmux, a server of the test's own): the request's COPY fails
// with the sharing violation instead of replacing the file under its writer,
// the wait for it shows on the screen once it has lasted 5 seconds, and the
// request goes once the writer lets go, the writer's file still the one
// under its name. Only the test's own processes are signalled, by their pid.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/cycle_harness.h"
#include "support/child.h"

namespace {

using namespace korvane_e2e;

TEST(HeldWriter, CopyOntoAFileStillWrittenFailsAndTheWaitShowsOnTheScreen) {
  Site site;
  site.standard_config();
  write_file(site.d() / "FILES" / "A.TXT", "from the disc\r\n");
  const fs::path held = site.c() / "OUT" / "HELD.TXT";
  write_file(held, "");
  korvane_test::Child writer({env_or("KORVANE_TEST_BIN_DIR", ".") + "/holder", "write", held.string()});
  ASSERT_TRUE(writer.wait_for_line("ready"));
  struct stat before {};
  ASSERT_EQ(::stat(held.c_str(), &before), 0);
  site.start();
  ASSERT_TRUE(wait_until([&] { return site.screen_has("KIVO CD-ROM File Staging"); })) << site.screen();
  site.drop_request("LAN00001.REQ", "COPY D:\\FILES\\A.TXT C:\\OUT\\HELD.TXT\r\n");
  ASSERT_TRUE(wait_until([&] { return site.screen_has("Sharing violation writing drive C"); })) << site.screen();
  const std::string waiting = "Waiting for C:\\OUT\\HELD.TXT, held by holder (pid " + std::to_string(writer.pid()) + ")";
  ASSERT_TRUE(wait_until([&] { return site.screen_has(waiting); }, 30s)) << site.screen();
  EXPECT_TRUE(fs::exists(site.req() / "LAN00001.REQ"));

  // The name still leads to the writer's file: what it writes is not lost.
  struct stat now {};
  ASSERT_EQ(::stat(held.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, before.st_ino) << "the file was replaced under its writer";
  writer.close_stdin();
  writer.wait();
  ASSERT_TRUE(wait_until([&] { return !fs::exists(site.req() / "LAN00001.REQ"); })) << site.screen();
  EXPECT_TRUE(wait_until([&] { return site.screen_has("C:\\OUT\\HELD.TXT free after "); })) << site.screen();
  EXPECT_EQ(read_file(held), "") << "the copy went ahead";
  const std::string log = read_file(site.c() / "KORVANE.LOG");
  EXPECT_NE(log.find("    Sharing violation writing drive C\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(waiting.substr(0, 57) + "\r\n"), std::string::npos) << log;
}

}  // namespace
