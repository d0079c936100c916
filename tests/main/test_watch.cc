// The folder watch: which timeout applies, and what ends a wait.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/watch.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// The kernel reports every change of a local folder: an idle watch never
// wakes on its own.
TEST_F(WatchTest, LocalFolderHasNoTimeout) {
  FolderWatch w;
  w.watch(root_);
  ASSERT_TRUE(w.watching());
  EXPECT_EQ(w.timeout_ms(), FolderWatch::kNoTimeout);
  EXPECT_FALSE(w.wait(50)) << "a caller's own timeout ends it";
}

TEST_F(WatchTest, EveryKindOfChangeEndsTheWait) {
  FolderWatch w;
  w.watch(root_);
  const fs::path req = root_ / "LAN00001.REQ";
  std::ofstream(root_ / "tmp") << "x";
  EXPECT_TRUE(w.wait(5000)) << "create";
  fs::rename(root_ / "tmp", req);
  EXPECT_TRUE(w.wait(5000)) << "rename into place";
  {
    std::ofstream out(req, std::ios::app);
    out << "more";
    out.flush();
    // The writer still holds it: nothing is ready until the close.
    EXPECT_FALSE(w.wait(50)) << "write";
  }
  EXPECT_TRUE(w.wait(5000)) << "close after writing";
  fs::permissions(req, fs::perms::owner_read);
  EXPECT_TRUE(w.wait(5000)) << "attributes";
  fs::remove(req);
  EXPECT_TRUE(w.wait(5000)) << "delete";
}

TEST_F(WatchTest, MissingFolderIsScannedThenWatchedOnceItExists) {
  FolderWatch w;
  const fs::path folder = root_ / "REQ";
  w.watch(folder);
  EXPECT_FALSE(w.watching());
  EXPECT_EQ(w.timeout_ms(), FolderWatch::kScanTimeoutMs);
  EXPECT_FALSE(w.wait(5000));
  fs::create_directory(folder);
  w.watch(folder);
  EXPECT_TRUE(w.watching());
  EXPECT_EQ(w.timeout_ms(), FolderWatch::kNoTimeout);
  // The folder goes away: the watch is dropped and scanning takes over.
  fs::remove(folder);
  EXPECT_TRUE(w.wait(5000));
  EXPECT_FALSE(w.watching());
  EXPECT_EQ(w.timeout_ms(), FolderWatch::kScanTimeoutMs);
}

TEST(RemoteFileSystems, TypesThatInotifyCannotFullySee) {
  for (long t : {0x6969L, 0xFF534D42L, 0xFE534D42L, 0x517BL, 0x65735546L, 0x01021997L, 0x00C36400L}) {
    EXPECT_TRUE(is_remote_file_system(t)) << std::hex << t;
  }
  for (long t : {0xEF53L, 0x01021994L, 0x9123683EL, 0x58465342L, 0x794C7630L}) {  // ext4 tmpfs btrfs xfs overlay
    EXPECT_FALSE(is_remote_file_system(t)) << std::hex << t;
  }
}

}  // namespace
}  // namespace dos
