#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/host_fs.h"
#include "platform/posix/share.h"
#include "platform/share.h"
#include "support/child.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;
using dos::OpenKind;
using dos::ShareMeans;
using korvane_test::Child;
using korvane_test::error_of;

const OpenKind kKinds[] = {OpenKind::kReadDenyWrite, OpenKind::kWriteExclusive, OpenKind::kReadExclusive,
                           OpenKind::kAppendCompat};
const char* const kKindNames[] = {"read deny-write", "write exclusive", "read exclusive", "append compat"};
const int kNumbers[] = {1, 2, 9, 7};

// The outcome of each of the four opens while another program holds the file.
struct Holder {
  const char* how;   // the holder program's way, or "" for nobody
  int outcome[4];    // deny-write read, exclusive write, exclusive read, append
};
const Holder kHolders[] = {
    {"", {0, 0, 0, 0}},
    {"read", {0, 70, 70, 0}},
    {"write", {70, 70, 70, 0}},
    {"append", {70, 70, 70, 0}},
    {"rdwr", {70, 70, 70, 0}},
    {"mmap-read", {0, 70, 70, 0}},
    {"mmap-write", {70, 70, 70, 0}},
    {"path", {0, 0, 0, 0}},  // an O_PATH descriptor opens nothing
};

class ShareModes : public ::testing::Test {
 protected:
  void TearDown() override { dos::force_share_means(std::nullopt); }

  fs::path file() const { return drive_.root() / "DEST.DAT"; }

  // Each open of the table against the file; the error numbers it gave.
  std::vector<int> four_opens() {
    std::vector<int> got;
    for (int k = 0; k < 4; ++k) {
      got.push_back(error_of([&] { dos::open_file("DEST.DAT", kNumbers[k], kKinds[k]); }));
      dos::close_file(kNumbers[k]);
    }
    return got;
  }

  void expect_outcomes(const std::vector<int>& got, const int* want, const std::string& what) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[static_cast<std::size_t>(k)], want[k]) << what << ", " << kKindNames[k];
  }

  korvane_test::DosDrive drive_;
};

TEST_F(ShareModes, FourOpensAgainstEachHolderByEitherMeans) {
  for (ShareMeans means : {ShareMeans::kLease, ShareMeans::kProcScan}) {
    dos::force_share_means(means);
    for (const Holder& h : kHolders) {
      korvane_test::write_bytes(file(), "some content\r\n");
      std::optional<Child> holder;
      if (*h.how) {
        holder.emplace(std::vector<std::string>{korvane_test::support_program("holder"), h.how, file().string()});
        ASSERT_TRUE(holder->wait_for_line("ready")) << h.how;
      }
      std::string what = std::string(means == ShareMeans::kLease ? "lease" : "scan") + ", holder " + h.how;
      expect_outcomes(four_opens(), h.outcome, what);
      EXPECT_EQ(dos::last_share_means(), means) << what;
      if (holder) {
        EXPECT_EQ(holder->stop(), 0);
      }
      // Once the holder has gone, every open succeeds.
      expect_outcomes(four_opens(), kHolders[0].outcome, what + " after its end");
    }
  }
}

// A file that another program has open for writing is not replaced under
// it: a NewFile made to replace it, the commit of one made before the writer
// came, and a rename onto it are refused with 70 and leave it as it was;
// readers and a descriptor that opens nothing do not refuse anything.
TEST_F(ShareModes, FileWrittenByAnotherProgramIsNotReplacedUnderIt) {
  const auto writes = [](const std::string& how) {
    return how == "write" || how == "append" || how == "rdwr" || how == "mmap-write";
  };
  for (ShareMeans means : {ShareMeans::kLease, ShareMeans::kProcScan}) {
    dos::force_share_means(means);
    for (const Holder& h : kHolders) {
      const std::string what = std::string(means == ShareMeans::kLease ? "lease" : "scan") + ", holder " + h.how;
      korvane_test::write_bytes(file(), "old content\r\n");
      korvane_test::write_bytes(drive_.root() / "NEW.DAT", "new content\r\n");
      const dos::host::Place dest = dos::drives().resolve(dos::drives().full_path("DEST.DAT")).place;
      const dos::host::Place moved = dos::drives().resolve(dos::drives().full_path("NEW.DAT")).place;
      // Made before the holder came: its commit is the last moment to refuse.
      std::optional<dos::host::NewFile> early = dos::host::NewFile::at(dest, true);
      korvane_test::write_bytes(drive_.temp() / "data", "copied\r\n");
      std::optional<Child> holder;
      if (*h.how) {
        holder.emplace(std::vector<std::string>{korvane_test::support_program("holder"), h.how, file().string()});
        ASSERT_TRUE(holder->wait_for_line("ready")) << what;
      }
      const int refused = writes(h.how) ? 70 : 0;
      (void)dos::take_sharing_violation();
      EXPECT_EQ(error_of([&] { early->commit(nullptr); }), refused) << what << ", commit";
      EXPECT_EQ(dos::take_sharing_violation(), refused ? std::optional<char>('C') : std::nullopt) << what;
      early.reset();
      if (refused) {
        EXPECT_EQ(korvane_test::read_bytes(file()), "old content\r\n") << what;
        EXPECT_EQ(error_of([&] { dos::host::NewFile::at(dest, true); }), 70) << what << ", a new one";
        EXPECT_EQ(error_of([&] { dos::host::rename_entry(moved, dest, true); }), 70) << what << ", a rename";
        EXPECT_EQ(korvane_test::read_bytes(file()), "old content\r\n") << what;
        EXPECT_TRUE(fs::exists(drive_.root() / "NEW.DAT")) << what;
      } else {
        EXPECT_EQ(error_of([&] { dos::host::rename_entry(moved, dest, true); }), 0) << what << ", a rename";
        EXPECT_EQ(korvane_test::read_bytes(file()), "new content\r\n") << what;
      }
      if (holder) {
        EXPECT_EQ(holder->stop(), 0) << what;
      }
    }
  }
}

TEST_F(ShareModes, CopyStillWritingAndShellRedirectionHeldOpen) {
  const fs::path fifo = drive_.temp() / "source.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (ShareMeans means : {ShareMeans::kLease, ShareMeans::kProcScan}) {
    dos::force_share_means(means);
    fs::remove(file());
    Child cp({"cp", fifo.string(), file().string()});
    int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // cp has the source open now
    ASSERT_GE(writer, 0);
    const std::string chunk(65536, 'c');
    ASSERT_EQ(write(writer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    ASSERT_TRUE(korvane_test::eventually([&] { return fs::exists(file()) && fs::file_size(file()) == chunk.size(); }));
    const int while_copying[] = {70, 70, 70, 0};
    expect_outcomes(four_opens(), while_copying, "cp writing");
    close(writer);
    EXPECT_EQ(cp.wait(), 0);
    EXPECT_EQ(error_of([&] { dos::open_file("DEST.DAT", 9, OpenKind::kReadExclusive); }), 0);
    dos::close_file(9);

    Child sh({"sh", "-c", "exec 3>\"$1\"; echo ready; read x; exit 0", "sh", file().string()});
    ASSERT_TRUE(sh.wait_for_line("ready"));
    expect_outcomes(four_opens(), while_copying, "shell redirection");
    EXPECT_EQ(sh.stop(), 0);
    EXPECT_EQ(error_of([&] { dos::open_file("DEST.DAT", 9, OpenKind::kReadExclusive); }), 0);
    dos::close_file(9);
  }
}

// Sets or clears CAP_LEASE in our effective set; false when that cannot be done.
bool lease_capability(bool on) {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &head, data) != 0) return false;
  if (on) data[0].effective |= 1u << CAP_LEASE;
  else data[0].effective &= ~(1u << CAP_LEASE);
  return syscall(SYS_capset, &head, data) == 0;
}

TEST_F(ShareModes, FileOfAnotherUserFallsBackToTheScan) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  korvane_test::write_bytes(file(), "x\r\n");
  ASSERT_EQ(chown(file().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(file().c_str(), 0666), 0);
  ASSERT_TRUE(lease_capability(false));
  for (const Holder& h : kHolders) {
    std::optional<Child> holder;
    if (*h.how) {
      holder.emplace(std::vector<std::string>{korvane_test::support_program("holder"), h.how, file().string()});
      ASSERT_TRUE(holder->wait_for_line("ready")) << h.how;
    }
    expect_outcomes(four_opens(), h.outcome, std::string("not ours, holder ") + h.how);
    EXPECT_EQ(dos::last_share_means(), ShareMeans::kProcScan) << h.how;
  }
  EXPECT_TRUE(lease_capability(true));
}

TEST_F(ShareModes, OurOwnSecondDescriptorIsNoOtherProgram) {
  korvane_test::write_bytes(file(), "x\r\n");
  for (ShareMeans means : {ShareMeans::kLease, ShareMeans::kProcScan}) {
    dos::force_share_means(means);
    dos::open_file("DEST.DAT", 1, OpenKind::kReadDenyWrite);
    EXPECT_EQ(error_of([&] { dos::open_file("DEST.DAT", 3, OpenKind::kReadDenyWrite); }), 0);
    dos::close_file(3);
    // ...and does not hide a real writer from the test either.
    Child writer({korvane_test::support_program("holder"), "append", file().string()});
    ASSERT_TRUE(writer.wait_for_line("ready"));
    EXPECT_EQ(error_of([&] { dos::open_file("DEST.DAT", 3, OpenKind::kReadDenyWrite); }), 70);
    EXPECT_EQ(writer.stop(), 0);
    dos::close_file(1);
  }
}

TEST_F(ShareModes, LeaseIsTheDefaultAndSigioIsHandledBeforeIt) {
  korvane_test::write_bytes(file(), "x\r\n");
  dos::open_file("DEST.DAT", 9, OpenKind::kReadExclusive);
  dos::close_file(9);
  EXPECT_EQ(dos::last_share_means(), ShareMeans::kLease);
  struct sigaction after {};
  sigaction(SIGIO, nullptr, &after);
  EXPECT_NE(after.sa_handler, SIG_DFL);
  EXPECT_FALSE(dos::held_by_other(file(), dos::ShareTest::kNoOpeners));
  Child reader({korvane_test::support_program("holder"), "read", file().string()});
  ASSERT_TRUE(reader.wait_for_line("ready"));
  EXPECT_TRUE(dos::held_by_other(file(), dos::ShareTest::kNoOpeners));
  EXPECT_FALSE(dos::held_by_other(file(), dos::ShareTest::kNoWriters));
}

}  // namespace

// The test fails closed: a file that cannot be looked at counts as held, and
// the reason is there for the wait to show; a file that is not there is free.
TEST(ShareFailsClosed, UnseenHolderCountsAsHeldWithItsReason) {
  dos::force_share_means(dos::ShareMeans::kProcScan);
  EXPECT_TRUE(dos::posix::held_by_other(-1, dos::ShareTest::kNoOpeners));
  EXPECT_NE(dos::unseen_holder_reason().find("cannot be looked at"), std::string_view::npos)
      << dos::unseen_holder_reason();
  dos::force_share_means(std::nullopt);
  EXPECT_FALSE(dos::held_by_other("/nonexistent/korvane/none", dos::ShareTest::kNoOpeners));
  EXPECT_TRUE(dos::unseen_holder_reason().empty());
}
