// The four opens of files.h on a drive of an SMB share go to the server with
// their share modes, and the server holds them against another client
// (smbclient) in both directions; the request's open is the claim: while it
// is held nobody can delete the request, and it is emptied before its close.
#include <gtest/gtest.h>

#include "e2e/smb_site.h"
#include "platform/drives.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/host_fs.h"
#include "platform/smb.h"

namespace {

namespace fs = std::filesystem;
using dos::OpenKind;

constexpr int kNumber = 3;

class SmbShare : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = site_.start("smbshare");
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    ASSERT_TRUE(why.empty()) << why;
    ::setenv("KORVANE_SMB_AUTH", site_.auth().c_str(), 1);
    dos::host::use_smb_drives();
    dos::Drives::Folders folders;
    folders['C' - 'A'] = site_.local();
    folders['X' - 'A'] = site_.url();
    auto d = dos::Drives::make(folders, site_.local());
    ASSERT_TRUE(d);
    dos::set_drives(std::move(*d));
    svc::write_file(site_.x() / "F.DAT", "old content\r\n");
    fs::permissions(site_.x() / "F.DAT", fs::perms::all);
    svc::write_file(site_.root() / "up.txt", "from the client\r\n");
  }
  void TearDown() override {
    dos::close_all();
    for (pid_t p : sessions_) svc::stop(p, std::chrono::milliseconds(1000));
  }

  // The number of our open of X:\F.DAT raises, or 0.
  int open_error(OpenKind kind) {
    try {
      dos::open_file("X:\\F.DAT", kNumber, kind);
    } catch (const dos::DosError& e) {
      return e.number();
    }
    return 0;
  }

  // An smbclient session that holds X\F.DAT open for reading and writing
  // until the test ends; returns once the server has it open.
  void client_holds() {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    svc::Spawn s;
    s.argv = site_.client_args("");
    s.argv.resize(s.argv.size() - 2);  // interactive: no -c
    s.cwd = site_.root();
    s.stdin_fd = in[0];
    s.stdout_path = site_.root() / "session.out";
    sessions_.push_back(svc::spawn(s));
    close(in[0]);
    const std::string cmd = "open X\\F.DAT\n";
    ASSERT_EQ(write(in[1], cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
    held_input_ = in[1];
    const fs::path file = fs::canonical(site_.x() / "F.DAT");
    ASSERT_TRUE(svc::wait_until([&] { return server_holds(file); }, std::chrono::milliseconds(10000)))
        << svc::read_file(site_.root() / "session.out");
  }

  static bool server_holds(const fs::path& file) {
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec))
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec))
        if (fs::read_symlink(fd.path(), ec) == file) return true;
    return false;
  }

  svc::SmbSite site_;
  std::vector<pid_t> sessions_;
  int held_input_ = -1;
};

struct Ours {
  const char* name;
  OpenKind kind;
  bool client_may_read;
  bool client_may_write;
};
void PrintTo(const Ours& c, std::ostream* os) { *os << c.name; }

class SmbShareHeldByUs : public SmbShare, public ::testing::WithParamInterface<Ours> {};

TEST_P(SmbShareHeldByUs, TheServerHoldsOurShareMode) {
  ASSERT_EQ(open_error(GetParam().kind), 0);
  const svc::Ran read = site_.client("get X\\F.DAT got.txt");
  const svc::Ran write = site_.client("put up.txt X\\F.DAT");
  EXPECT_EQ(read.output.find("SHARING_VIOLATION") == std::string::npos, GetParam().client_may_read) << read.output;
  EXPECT_EQ(write.output.find("SHARING_VIOLATION") == std::string::npos, GetParam().client_may_write)
      << write.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SmbShareHeldByUs,
                         ::testing::Values(Ours{"RequestDenyWrite", OpenKind::kReadDenyWrite, true, false},
                                           Ours{"BatchDenyReadWrite", OpenKind::kWriteExclusive, false, false},
                                           Ours{"DestinationTestExclusive", OpenKind::kReadExclusive, false, false},
                                           Ours{"LogCompatibility", OpenKind::kAppendCompat, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SmbShare, AClientsOpenRefusesOursWith70) {
  client_holds();
  for (OpenKind kind : {OpenKind::kReadDenyWrite, OpenKind::kWriteExclusive, OpenKind::kReadExclusive})
    EXPECT_EQ(open_error(kind), dos::err::kPermissionDenied) << static_cast<int>(kind);
  // A plain read (a copy's source) shares everything.
  const dos::HostPath where = dos::drives().resolve("X:\\F.DAT");
  EXPECT_NO_THROW(dos::host::open_read(where.place));
  close(held_input_);
}

TEST_F(SmbShare, AClaimedRequestCannotBeDeletedAndIsEmptiedBeforeItsClose) {
  ASSERT_EQ(open_error(OpenKind::kReadDenyWrite), 0);
  EXPECT_EQ(dos::read_line(kNumber), "old content");
  const svc::Ran del = site_.client("del X\\F.DAT");
  EXPECT_NE(del.output.find("SHARING_VIOLATION"), std::string::npos) << del.output;
  EXPECT_TRUE(fs::exists(site_.x() / "F.DAT"));
  dos::empty_before_deletion(kNumber);
  EXPECT_EQ(fs::file_size(site_.x() / "F.DAT"), 0u);
  dos::close_file(kNumber);
  dos::delete_files("X:\\F.DAT");
  EXPECT_FALSE(fs::exists(site_.x() / "F.DAT"));
}

}  // namespace
