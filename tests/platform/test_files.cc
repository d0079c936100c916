#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/host_fs.h"
#include "platform/posix/errors.h"
#include "platform/search.h"
#include "support/child.h"
#include "support/dos_test.h"
#include "support/line_end_cases.h"

namespace {

namespace fs = std::filesystem;
using dos::OpenKind;
using korvane_test::error_of;
using korvane_test::read_bytes;
using korvane_test::write_bytes;

class FilesTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return drive_.root() / name; }

  std::vector<std::string> read_all(const std::string& name) {
    std::vector<std::string> lines;
    dos::open_file(name, 1, OpenKind::kReadDenyWrite);
    while (!dos::at_end(1)) lines.push_back(dos::read_line(1));
    EXPECT_EQ(error_of([] { dos::read_line(1); }), 62);
    dos::close_file(1);
    return lines;
  }

  korvane_test::DosDrive drive_;
};

TEST_F(FilesTest, LineReadingRules) {
  for (const korvane_test::LineEndCase& c : korvane_test::line_end_cases()) {
    write_bytes(at("T.TXT"), c.bytes);
    EXPECT_EQ(read_all("T.TXT"), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST_F(FilesTest, OverlongLineIsReadPastAndRefused) {
  write_bytes(at("T.TXT"), std::string(40000, 'x') + "\r\nNEXT\r\n");
  dos::open_file("T.TXT", 1, OpenKind::kReadDenyWrite);
  EXPECT_NE(error_of([] { dos::read_line(1); }), 0);
  EXPECT_EQ(dos::read_line(1), "NEXT");
  EXPECT_TRUE(dos::at_end(1));
}

TEST_F(FilesTest, OpenAndUseErrors) {
  fs::create_directories(at("SUB"));
  write_bytes(at("RO.TXT"), "x");
  fs::permissions(at("RO.TXT"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_bytes(at("HERE.TXT"), "x\r\n");
  fs::create_symlink(drive_.temp() / "outside.txt", at("LINKOUT.TXT"));
  struct Case { const char* name; int number; OpenKind kind; int error; };
  const Case cases[] = {
      {"", 1, OpenKind::kReadDenyWrite, 52},
      {"A.TXT", 0, OpenKind::kReadDenyWrite, 52},
      {"A.TXT", 256, OpenKind::kWriteExclusive, 52},
      {"MISSING.TXT", 1, OpenKind::kReadDenyWrite, 53},
      {"MISSING.TXT", 9, OpenKind::kReadExclusive, 53},
      {"NODIR\\A.TXT", 1, OpenKind::kReadDenyWrite, 76},
      {"NODIR\\A.TXT", 2, OpenKind::kWriteExclusive, 76},
      {"NODIR\\A.TXT", 7, OpenKind::kAppendCompat, 76},
      {"HERE.TXT\\A.TXT", 1, OpenKind::kReadDenyWrite, 76},
      {"SUB", 1, OpenKind::kReadDenyWrite, 75},
      {"SUB", 2, OpenKind::kWriteExclusive, 75},
      {"SUB", 7, OpenKind::kAppendCompat, 75},
      {"RO.TXT", 2, OpenKind::kWriteExclusive, 75},
      {"RO.TXT", 7, OpenKind::kAppendCompat, 75},
      {"LINKOUT.TXT", 2, OpenKind::kWriteExclusive, 75},  // never written through
      {"LINKOUT.TXT", 7, OpenKind::kAppendCompat, 75},
      {"A+B.TXT", 1, OpenKind::kReadDenyWrite, 64},
      {"A?.TXT", 2, OpenKind::kWriteExclusive, 64},
      {"X:A.TXT", 1, OpenKind::kReadDenyWrite, 68},
      {"X:\\A.TXT", 1, OpenKind::kReadDenyWrite, 68},
      {"..\\A.TXT", 2, OpenKind::kWriteExclusive, 76},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { dos::open_file(c.name, c.number, c.kind); }), c.error) << c.name;
    dos::close_all();
  }
  EXPECT_FALSE(fs::exists(drive_.temp() / "outside.txt"));
  EXPECT_EQ(read_bytes(at("RO.TXT")), "x");
}

TEST_F(FilesTest, NumbersAndModes) {
  write_bytes(at("A.TXT"), "x\r\n");
  EXPECT_EQ(error_of([] { dos::at_end(3); }), 52);
  EXPECT_EQ(error_of([] { dos::read_line(3); }), 52);
  EXPECT_EQ(error_of([] { dos::write_line(3, "x"); }), 52);
  EXPECT_EQ(error_of([] { dos::at_end(0); }), 52);
  EXPECT_EQ(error_of([] { dos::close_file(3); }), 0);
  EXPECT_EQ(error_of([] { dos::close_file(300); }), 0);

  dos::open_file("A.TXT", 1, OpenKind::kReadDenyWrite);
  EXPECT_EQ(error_of([] { dos::open_file("B.TXT", 1, OpenKind::kWriteExclusive); }), 55);
  EXPECT_FALSE(fs::exists(at("B.TXT")));  // a failed open creates nothing
  EXPECT_EQ(error_of([] { dos::write_line(1, "x"); }), 54);
  dos::open_file("B.TXT", 2, OpenKind::kWriteExclusive);
  EXPECT_EQ(error_of([] { dos::at_end(2); }), 54);
  EXPECT_EQ(error_of([] { dos::read_line(2); }), 62);
  dos::open_file("C.TXT", 7, OpenKind::kAppendCompat);
  EXPECT_EQ(error_of([] { dos::at_end(7); }), 54);

  // Our own opens of one file: a second writer is 55, reading beside our own
  // deny-write reading is fine, anything else conflicts as sharing does.
  EXPECT_EQ(error_of([] { dos::open_file("b.txt", 3, OpenKind::kWriteExclusive); }), 55);
  EXPECT_EQ(error_of([] { dos::open_file("C:\\B.TXT", 4, OpenKind::kAppendCompat); }), 55);
  EXPECT_EQ(error_of([] { dos::open_file("A.TXT", 5, OpenKind::kAppendCompat); }), 55);
  EXPECT_EQ(error_of([] { dos::open_file("A.TXT", 6, OpenKind::kReadDenyWrite); }), 0);
  EXPECT_EQ(error_of([] { dos::open_file("A.TXT", 8, OpenKind::kReadExclusive); }), 70);
  EXPECT_EQ(error_of([] { dos::open_file("B.TXT", 9, OpenKind::kReadDenyWrite); }), 70);
  EXPECT_EQ(error_of([] { dos::open_file("C.TXT", 9, OpenKind::kReadExclusive); }), 70);
  EXPECT_EQ(dos::read_line(6), "x");
  EXPECT_EQ(error_of([] { dos::close_file(6); }), 0);
  EXPECT_EQ(error_of([] { dos::close_file(6); }), 0);  // the second close does nothing
  EXPECT_EQ(error_of([] { dos::at_end(6); }), 52);
  dos::close_all();
  dos::close_all();
  EXPECT_EQ(error_of([] { dos::at_end(1); }), 52);
}

TEST_F(FilesTest, EveryDescriptorIsCloseOnExec) {
  write_bytes(at("A.TXT"), "x");
  dos::open_file("A.TXT", 1, OpenKind::kReadDenyWrite);
  dos::open_file("B.TXT", 2, OpenKind::kWriteExclusive);
  dos::open_file("C.TXT", 7, OpenKind::kAppendCompat);
  int seen = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (ec || target.parent_path() != drive_.root()) continue;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

TEST_F(FilesTest, WritingCutsTheOldContentOnlyAtTheFirstWriteOut) {
  write_bytes(at("B.BAT"), std::string(2000, 'o'));
  dos::open_file("B.BAT", 2, OpenKind::kWriteExclusive);
  dos::write_line(2, "NEW");
  EXPECT_EQ(read_bytes(at("B.BAT")), std::string(2000, 'o'));  // still buffered
  dos::close_file(2);
  EXPECT_EQ(read_bytes(at("B.BAT")), "NEW\r\n");

  write_bytes(at("B.BAT"), std::string(2000, 'o'));
  dos::open_file("B.BAT", 2, OpenKind::kWriteExclusive);
  const std::string line(298, 'n');  // 300 bytes a line with CR LF
  dos::write_line(2, line);
  dos::write_line(2, line);  // 600 bytes: one buffer goes out
  EXPECT_EQ(read_bytes(at("B.BAT")).size(), 512u);
  dos::close_file(2);
  EXPECT_EQ(read_bytes(at("B.BAT")), line + "\r\n" + line + "\r\n");

  write_bytes(at("B.BAT"), "old");
  dos::open_file("B.BAT", 2, OpenKind::kWriteExclusive);
  dos::close_file(2);
  EXPECT_EQ(read_bytes(at("B.BAT")), "");  // nothing written: cut at the close

  dos::open_file("NEW.BAT", 2, OpenKind::kWriteExclusive);
  EXPECT_TRUE(fs::exists(at("NEW.BAT")));
  dos::write_line(2, "");
  dos::close_file(2);
  EXPECT_EQ(read_bytes(at("NEW.BAT")), "\r\n");
}

TEST_F(FilesTest, AppendRules) {
  struct Case { std::string before; std::string after; };
  const std::string tail(200, 'y');
  const Case cases[] = {
      {"", "B\r\n"},
      {"A\r\n", "A\r\nB\r\n"},
      {"A\r\n\x1a", "A\r\nB\r\n"},
      {"A\x1aJUNK\x1aMORE", "AB\r\n"},             // everything from the first Ctrl-Z goes
      {"X\x1a" + tail, "X\x1a" + tail + "B\r\n"},  // a Ctrl-Z before the last 128 bytes stays
      {tail + "\x1a", tail + "B\r\n"},
  };
  for (const Case& c : cases) {
    if (c.before.empty()) fs::remove(at("LOG.TXT"));
    else write_bytes(at("LOG.TXT"), c.before);
    dos::open_file("LOG.TXT", 7, OpenKind::kAppendCompat);
    dos::write_line(7, "B");
    dos::close_file(7);
    EXPECT_EQ(read_bytes(at("LOG.TXT")), c.after) << testing::PrintToString(c.before);
  }
  write_bytes(at("LOG.TXT"), "A\x1aJUNK");
  dos::open_file("LOG.TXT", 7, OpenKind::kAppendCompat);
  dos::close_file(7);
  EXPECT_EQ(read_bytes(at("LOG.TXT")), "A\x1aJUNK");  // nothing written, nothing cut
}

// Two processes appending to one file at once (two instances sharing a log)
// never write over each other's lines: every line of each is there, whole.
TEST_F(FilesTest, AppendsOfTwoProcessesAtOnceKeepEveryLine) {
  constexpr int kLines = 400;
  auto append_lines = [](const std::string& who) {
    for (int i = 0; i < kLines; ++i) {
      dos::open_file("LOG.TXT", 7, OpenKind::kAppendCompat);
      dos::write_line(7, who + " " + std::to_string(i));
      dos::close_file(7);
    }
  };
  const pid_t other = fork();
  if (other == 0) _exit(error_of([&] { append_lines("other"); }));
  EXPECT_EQ(error_of([&] { append_lines("ours"); }), 0);
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines = read_all("LOG.TXT");
  std::vector<std::string> want;
  for (const std::string who : {"ours", "other"})
    for (int i = 0; i < kLines; ++i) want.push_back(who + " " + std::to_string(i));
  std::sort(lines.begin(), lines.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
}

// A file that another program keeps locked is held: refused as a sharing
// conflict after a moment, never waited for without end, and left as it was.
TEST_F(FilesTest, AppendToAFileAnotherProgramKeepsLockedIsRefused) {
  write_bytes(at("LOG.TXT"), "A\r\n");
  korvane_test::Child locker({korvane_test::support_program("holder"), "lock", at("LOG.TXT").string()});
  ASSERT_TRUE(locker.wait_for_line("ready"));
  EXPECT_EQ(error_of([] { dos::open_file("LOG.TXT", 7, OpenKind::kAppendCompat); }), 70);
  EXPECT_EQ(error_of([] { dos::write_line(7, "B"); }), 52);
  EXPECT_EQ(read_bytes(at("LOG.TXT")), "A\r\n");
  locker.stop();
  dos::open_file("LOG.TXT", 7, OpenKind::kAppendCompat);
  dos::write_line(7, "B");
  dos::close_file(7);
  EXPECT_EQ(read_bytes(at("LOG.TXT")), "A\r\nB\r\n");
}

// A file size limit makes the host refuse writes past it, as a full disk does.
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_xfsz_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_xfsz_);
  }

 private:
  rlimit old_{};
  sighandler_t old_xfsz_;
};

TEST_F(FilesTest, FailingWritesRaiseDiskFullAndCloseKeepsTheNumber) {
  dos::open_file("BIG.TXT", 2, OpenKind::kWriteExclusive);
  {
    SizeLimit limit(100);
    const std::string line(298, 'n');
    dos::write_line(2, line);
    EXPECT_EQ(error_of([&] { dos::write_line(2, line); }), 61);
    EXPECT_EQ(error_of([] { dos::close_file(2); }), 61);
    EXPECT_EQ(error_of([] { dos::write_line(2, "ok"); }), 0);
  }
  EXPECT_EQ(error_of([] { dos::close_file(2); }), 0);  // room again: the retry writes it all
  EXPECT_EQ(error_of([] { dos::at_end(2); }), 52);
  std::string want = std::string(298, 'n') + "\r\n" + std::string(298, 'n') + "\r\nok\r\n";
  EXPECT_EQ(read_bytes(at("BIG.TXT")), want);
}

TEST_F(FilesTest, DeleteWithWildcardsAndItsErrors) {
  fs::create_directories(at("Q"));
  for (const char* n : {"LAN00001.REQ", "lan00002.req", "LAN00003.BAT", "OTHER.REQ"}) write_bytes(at(std::string("Q/") + n), "x");
  dos::delete_files("Q\\LAN*.REQ");
  EXPECT_FALSE(fs::exists(at("Q/LAN00001.REQ")));
  EXPECT_FALSE(fs::exists(at("Q/lan00002.req")));
  EXPECT_TRUE(fs::exists(at("Q/LAN00003.BAT")));
  EXPECT_TRUE(fs::exists(at("Q/OTHER.REQ")));

  EXPECT_EQ(error_of([] { dos::delete_files("Q\\NONE.*"); }), 53);
  EXPECT_EQ(error_of([] { dos::delete_files("NODIR\\A.TXT"); }), 53);
  EXPECT_EQ(error_of([] { dos::delete_files(""); }), 52);
  EXPECT_EQ(error_of([] { dos::delete_files("Q\\A+.TXT"); }), 64);
  EXPECT_EQ(error_of([] { dos::delete_files("Q"); }), 53);  // a folder is no file

  dos::open_file("Q\\OTHER.REQ", 1, OpenKind::kReadDenyWrite);
  EXPECT_EQ(error_of([] { dos::delete_files("Q\\OTHER.REQ"); }), 55);
  dos::close_file(1);

  write_bytes(at("Q/RO.TXT"), "x");
  fs::permissions(at("Q/RO.TXT"), fs::perms::owner_read);
  EXPECT_EQ(error_of([] { dos::delete_files("Q\\RO.TXT"); }), 75);
  EXPECT_TRUE(fs::exists(at("Q/RO.TXT")));

  // Held open by another program: Linux deletes it all the same.
  korvane_test::Child holder({korvane_test::support_program("holder"), "write", at("Q/OTHER.REQ").string()});
  ASSERT_TRUE(holder.wait_for_line("ready"));
  EXPECT_EQ(error_of([] { dos::delete_files("Q\\OTHER.REQ"); }), 0);
  EXPECT_FALSE(fs::exists(at("Q/OTHER.REQ")));
}

// Files whose last name is deleted are held, where that helps (ext2/3/4),
// until release_removed_files(): the name goes at once, the storage then.
// An empty file, one with another name and one beyond the limit are let go
// at once.
TEST_F(FilesTest, DeletedFilesAreHeldUntilReleasedWhereThatHelps) {
  struct statfs fs_info {};
  ASSERT_EQ(statfs(drive_.root().c_str(), &fs_info), 0);
  const bool helps = (static_cast<unsigned long>(fs_info.f_type) & 0xFFFFFFFFUL) == 0xEF53;
  const std::string prefix = fs::canonical(at("")).string();
  const auto held = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
      std::error_code el;
      const std::string target = fs::read_symlink(e.path(), el).string();
      if (!el && target.rfind(prefix, 0) == 0 && target.ends_with(" (deleted)")) ++n;
    }
    return n;
  };
  dos::host::hold_removed_files(true);
  write_bytes(at("FULL.TXT"), "some content");
  write_bytes(at("EMPTY.TXT"), "");
  write_bytes(at("TWICE.TXT"), "some content");
  fs::create_hard_link(at("TWICE.TXT"), at("OTHER.TXT"));
  for (const char* name : {"FULL.TXT", "EMPTY.TXT", "TWICE.TXT"}) {
    dos::delete_files(name);
    EXPECT_FALSE(fs::exists(at(name))) << name;
  }
  EXPECT_EQ(held(), helps ? 1u : 0u);
  dos::host::release_removed_files();
  EXPECT_EQ(held(), 0u);

  const std::size_t more = dos::host::kMostHeldRemoved + 3;
  for (std::size_t i = 0; i < more; ++i) write_bytes(at("F" + std::to_string(i) + ".TXT"), "some content");
  for (std::size_t i = 0; i < more; ++i) dos::delete_files("F" + std::to_string(i) + ".TXT");
  EXPECT_EQ(held(), helps ? dos::host::kMostHeldRemoved : 0u);
  dos::host::hold_removed_files(false);  // lets them go, and holds no more
  EXPECT_EQ(held(), 0u);
  write_bytes(at("LAST.TXT"), "some content");
  dos::delete_files("LAST.TXT");
  EXPECT_EQ(held(), 0u);
}

// A name without wildcards deletes the one file the search would find under
// that name, as it did when every delete listed its folder: the capitals of
// case variants, else the first variant listed; never a folder, a link out
// of the drive, or another variant.
TEST_F(FilesTest, PlainNameDeletesTheFileTheSearchWouldFind) {
  const fs::path outside = drive_.temp() / "T.TXT";
  write_bytes(outside, "target");
  struct Case {
    std::vector<std::string> files;  // created in P in this order
    std::vector<std::string> dirs;
    bool link_out = false;           // P/LINK.TXT leads out of the drive
    std::string name;
    std::vector<std::string> gone;
  };
  const std::vector<Case> cases = {
      {{"DUP.TXT", "dup.txt"}, {}, false, "DUP.TXT", {"DUP.TXT"}},
      {{"solo.txt"}, {}, false, "SOLO.TXT", {"solo.txt"}},
      {{"dirx.txt"}, {"DIRX.TXT"}, false, "DIRX.TXT", {"dirx.txt"}},
      {{"link.txt"}, {}, true, "LINK.TXT", {"link.txt"}},
      {{"Mix.txt", "mIX.txt"}, {}, false, "MIX.TXT", {}},  // the first listed: found below
  };
  for (const Case& c : cases) {
    fs::remove_all(at("P"));
    fs::create_directories(at("P"));
    for (const std::string& f : c.files) write_bytes(at("P/" + f), f);
    for (const std::string& d : c.dirs) fs::create_directories(at("P/" + d));
    if (c.link_out) fs::create_symlink(outside, at("P/LINK.TXT"));
    std::vector<std::string> gone = c.gone;
    if (gone.empty()) {
      std::vector<dos::FoundFile> found = dos::find_all("P\\" + c.name);
      ASSERT_EQ(found.size(), 1u) << c.name;
      gone.push_back(std::string(found[0].place.name()));
    }
    EXPECT_EQ(error_of([&] { dos::delete_files("P\\" + c.name); }), 0) << c.name;
    for (const std::string& f : c.files) {
      const bool deleted = std::find(gone.begin(), gone.end(), f) != gone.end();
      EXPECT_EQ(fs::exists(at("P/" + f)), !deleted) << c.name << " " << f;
    }
    for (const std::string& d : c.dirs) EXPECT_TRUE(fs::is_directory(at("P/" + d))) << c.name;
    if (c.link_out) {
      EXPECT_TRUE(fs::is_symlink(at("P/LINK.TXT")));
    }
  }
  EXPECT_EQ(read_bytes(outside), "target");
}

// discard_file() frees the number without writing what is buffered; an
// output file is emptied all the same, as its open promised.
TEST_F(FilesTest, DiscardDropsTheBufferAndFreesTheNumber) {
  write_bytes(at("OLD.TXT"), "old content");
  dos::open_file("OLD.TXT", 3, OpenKind::kWriteExclusive);
  dos::write_line(3, "never written");
  dos::discard_file(3);
  EXPECT_EQ(read_bytes(at("OLD.TXT")), "");
  EXPECT_EQ(error_of([] { dos::close_file(3); }), 0);  // nothing bound any more
  EXPECT_EQ(error_of([] { dos::discard_file(3); }), 0);

  dos::open_file("BIG.TXT", 3, OpenKind::kWriteExclusive);
  {
    SizeLimit limit(10);
    dos::write_line(3, std::string(40, 'n'));
    EXPECT_EQ(error_of([] { dos::close_file(3); }), 61);
    EXPECT_EQ(error_of([] { dos::discard_file(3); }), 0);
  }
  EXPECT_EQ(error_of([] { dos::delete_files("BIG.TXT"); }), 0);  // no longer ours
  EXPECT_EQ(error_of([] { dos::open_file("BIG.TXT", 3, OpenKind::kWriteExclusive); }), 0);
  dos::close_file(3);
}

TEST(HostErrors, EachOperationHasItsTable) {
  using dos::posix::HostOp;
  struct Case { HostOp op; int errnum; int number; };
  const Case cases[] = {
      {HostOp::kOpenRead, ENOENT, 53},     {HostOp::kOpenRead, ENOTDIR, 76},   {HostOp::kOpenRead, EACCES, 75},
      {HostOp::kOpenRead, EISDIR, 75},     {HostOp::kOpenRead, EMFILE, 53},    {HostOp::kOpenRead, EAGAIN, 70},
      {HostOp::kOpenWrite, ENOENT, 76},    {HostOp::kOpenWrite, EACCES, 75},   {HostOp::kOpenWrite, ENOSPC, 67},
      {HostOp::kOpenWrite, EMFILE, 67},    {HostOp::kOpenWrite, EROFS, 70},    {HostOp::kOpenAppend, EMFILE, 75},
      {HostOp::kOpenAppend, ENOSPC, 67},   {HostOp::kOpenAppend, EPERM, 75},   {HostOp::kDelete, ENOENT, 53},
      {HostOp::kDelete, ENOTDIR, 53},      {HostOp::kDelete, EACCES, 75},      {HostOp::kDelete, EROFS, 70},
      {HostOp::kDelete, EBUSY, 70},        {HostOp::kIo, ENOSPC, 61},          {HostOp::kIo, EDQUOT, 61},
      {HostOp::kIo, EIO, 57},              {HostOp::kIo, EBADF, 57},           {HostOp::kIo, ENOMEDIUM, 71},
      {HostOp::kIo, EMEDIUMTYPE, 72},      {HostOp::kOpenRead, ENXIO, 75}, {HostOp::kIo, ENXIO, 68},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::posix::dos_error(c.op, c.errnum), c.number) << c.errnum;
}

}  // namespace
