// Full disk: the request folder and the destination folder on a small file
// system of their own (a tmpfs the test mounts, so it needs root). A batch
// that cannot be written, and a COPY, a MOVE from another file system or a
// TYPE redirected into a file that runs out of room, lose no request and
// leave no partial destination; once room is made, korvane carries the
// request out and goes on with the next.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/reliab_site.h"

namespace {

using namespace reliab;

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; full-disk behaviour not tested";
    disk_ = site_.c() / "DISK";
    fs::create_directories(disk_);
    const std::string options = "size=4m,mode=0755";
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, options.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
    fs::create_directories(disk_ / "REQ");
    fs::create_directories(disk_ / "OUT");
    site_.config("REQUEST-DIR C:\\DISK\\REQ\r\nVALID-DRIVES D\r\nLOGFILE C:\\KORVANE.LOG\r\n");
    write_pattern_file(site_.d() / "FILES" / "SMALL.DAT", kSmall, 1);
  }
  void TearDown() override {
    site_.stop();
    if (mounted_ && umount(disk_.c_str()) != 0) umount2(disk_.c_str(), MNT_DETACH);
  }

  fs::path req() const { return disk_ / "REQ"; }
  fs::path out() const { return disk_ / "OUT"; }

  // Fills the file system to its last byte with one file.
  void fill() {
    const int fd = open((disk_ / "FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> block(65536, 'f');
    for (std::size_t n = block.size(); n > 0; n /= 2)
      while (write(fd, block.data(), n) == static_cast<ssize_t>(n)) {
      }
    close(fd);
  }
  void make_room() { fs::remove(disk_ / "FILLER"); }
  void grow(const std::string& size) {
    ASSERT_EQ(mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()), 0) << std::strerror(errno);
  }

  void drop(const std::string& name, const std::string& text) {
    write_file(disk_ / (name + ".part"), text);
    fs::rename(disk_ / (name + ".part"), req() / name);
  }

  bool done() const {
    for (const std::string& n : Site::names_in(req()))
      if (n.size() > 4 && (n.substr(n.size() - 4) == ".REQ" || n.substr(n.size() - 4) == ".BAT")) return false;
    return site_.interpreter() == 0;
  }
  bool logged(const std::string& text) const { return site_.log().find(text) != std::string::npos; }

  static constexpr std::uintmax_t kSmall = 5000;
  Site site_;
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDisk, BatchThatCannotBeWrittenKeepsItsRequestUntilThereIsRoom) {
  drop("LAN00001.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\DISK\\OUT\\SMALL.DAT\r\n");
  fill();
  site_.start();
  ASSERT_TRUE(wait_until([&] { return logged("LAN00001.BAT  not written: Disk full"); }, 10s)) << site_.log();
  std::this_thread::sleep_for(1500ms);  // a round or two more
  EXPECT_TRUE(fs::exists(req() / "LAN00001.REQ")) << "the request was lost";
  EXPECT_FALSE(fs::exists(out() / "SMALL.DAT"));
  EXPECT_TRUE(site_.running());

  make_room();
  ASSERT_TRUE(wait_until([&] { return done(); }, 10s));
  EXPECT_TRUE(same_content(out() / "SMALL.DAT", site_.d() / "FILES" / "SMALL.DAT"));
  // And it goes on with the next one.
  drop("LAN00002.REQ", "COPY D:\\FILES\\SMALL.DAT C:\\DISK\\OUT\\NEXT.DAT\r\n");
  ASSERT_TRUE(wait_until([&] { return done() && fs::exists(out() / "NEXT.DAT"); }, 10s));
  EXPECT_EQ(Site::names_in(req()), std::set<std::string>{});
}

TEST_F(FullDisk, CopyThatRunsOutOfRoomKeepsItsRequestAndLeavesNoPartialDestination) {
  constexpr std::uintmax_t kBig = 6u << 20;  // more than the 4 MiB of the file system
  write_pattern_file(site_.d() / "FILES" / "BIG.DAT", kBig, 2);
  FinalNameWatch finals(out(), {{"SMALL.DAT", kSmall}, {"BIG.DAT", kBig}});
  site_.start();
  drop("LAN00001.REQ",
       "COPY D:\\FILES\\SMALL.DAT C:\\DISK\\OUT\\SMALL.DAT\r\nCOPY D:\\FILES\\BIG.DAT C:\\DISK\\OUT\\BIG.DAT\r\n");
  ASSERT_TRUE(wait_until([&] { return site_.screen().find("Insufficient disk space") != std::string::npos; }, 10s))
      << site_.screen();
  std::this_thread::sleep_for(1500ms);  // a round or two more
  EXPECT_TRUE(fs::exists(req() / "LAN00001.REQ")) << "the request was lost";
  EXPECT_FALSE(fs::exists(out() / "BIG.DAT")) << "a partial destination";
  for (const std::string& n : Site::names_in(out())) EXPECT_EQ(n, "SMALL.DAT") << "left in the destination folder";
  EXPECT_TRUE(logged("LAN00001.BAT  not run: Disk full")) << site_.log();
  EXPECT_TRUE(site_.running());

  grow("16m");
  ASSERT_TRUE(wait_until([&] { return done(); }, 15s));
  finals.stop();
  EXPECT_EQ(finals.faults(), std::vector<std::string>{});
  EXPECT_TRUE(same_content(out() / "SMALL.DAT", site_.d() / "FILES" / "SMALL.DAT"));
  EXPECT_TRUE(same_content(out() / "BIG.DAT", site_.d() / "FILES" / "BIG.DAT"));
  EXPECT_EQ(Site::names_in(req()), std::set<std::string>{});
}

// Three kept requests on a full disk (each one's copy larger than the disk),
// each tried twice (counted by the creations of its batch): a request kept
// for want of room is tried again only after a back-off or once there is
// more room, so each try fills the disk for a moment only, and its failure
// is recorded once however often it is tried and however the kept requests
// take turns. Once there is room, all three are carried out.
TEST_F(FullDisk, KeptRequestsRecordTheirFailureOnceAndAreCarriedOutOnceThereIsRoom) {
  constexpr std::uintmax_t kBig = 6u << 20;
  write_pattern_file(site_.d() / "FILES" / "BIG.DAT", kBig, 2);
  Watch batches;
  ASSERT_GE(batches.add(req(), IN_CREATE), 0);
  site_.start();
  for (int i = 1; i <= 3; ++i)
    drop("LAN0000" + std::to_string(i) + ".REQ",
         "COPY D:\\FILES\\BIG.DAT C:\\DISK\\OUT\\B" + std::to_string(i) + ".DAT\r\n");
  std::map<std::string, int> tries;
  const auto each_tried_twice = [&] {
    for (const Event& e : batches.take(10ms))
      if (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".BAT") ++tries[e.name];
    if (tries.size() < 3) return false;
    for (const auto& [name, n] : tries)
      if (n < 2) return false;
    return true;
  };
  ASSERT_TRUE(wait_until(each_tried_twice, 60s)) << ::testing::PrintToString(tries) << site_.log();
  const auto count = [&](const std::string& text) {
    const std::string log = site_.log();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("Insufficient disk space"), 3u) << site_.log();
  EXPECT_EQ(count("not run: Disk full"), 3u) << site_.log();
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(req() / ("LAN0000" + std::to_string(i) + ".REQ"))) << i;

  grow("32m");
  ASSERT_TRUE(wait_until([&] { return done(); }, 30s)) << site_.log();
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(same_content(out() / ("B" + std::to_string(i) + ".DAT"), site_.d() / "FILES" / "BIG.DAT")) << i;
  EXPECT_EQ(Site::names_in(req()), std::set<std::string>{});
}

// A request line whose destination cannot fit, through the running korvane:
// kept while the disk is full (its source whole, nothing under the
// destination's name, no temporary file), carried out once there is room.
struct KeptRow {
  const char* name;
  const char* line;         // the request line
  const char* source;       // its host path below the site's folder (c/ is C:, d/ is D:)
  const char* destination;  // in C:\DISK\OUT
  bool moves;               // the source goes once the request is carried out
};

const KeptRow kKeptRows[] = {
    // The source on C: (the request drive, which a run may change) outside
    // the small disk: another file system.
    {"MoveAcrossFileSystems", "MOVE C:\\IN\\BIG.TXT C:\\DISK\\OUT\\BIG.TXT", "c/IN/BIG.TXT", "BIG.TXT", true},
    // A request line with a redirection is refused; a batch it calls may
    // redirect (C:\JOBS\TYPE.BAT: TYPE D:\FILES\BIG.TXT > C:\DISK\OUT\OUT.TXT).
    {"TypeRedirected", "CALL C:\\JOBS\\TYPE.BAT", "d/FILES/BIG.TXT", "OUT.TXT", false},
};

void PrintTo(const KeptRow& row, std::ostream* os) { *os << row.name; }

class FullDiskKept : public FullDisk, public ::testing::WithParamInterface<KeptRow> {};

TEST_P(FullDiskKept, RequestKeptWhileTheDiskIsFullAndCarriedOutOnceThereIsRoom) {
  const KeptRow& row = GetParam();
  // More than the 4 MiB of the file system, in lines of text (TYPE stops at a Ctrl-Z).
  std::string text;
  for (int i = 0; text.size() < (6u << 20); ++i) text += "line " + std::to_string(i) + " of the staged text\r\n";
  const fs::path source = site_.root() / row.source;
  const fs::path reference = site_.root() / "reference.txt";
  write_file(source, text);
  write_file(reference, text);
  write_file(site_.c() / "JOBS" / "TYPE.BAT", "@ECHO OFF\r\nTYPE D:\\FILES\\BIG.TXT > C:\\DISK\\OUT\\OUT.TXT\r\n");
  FinalNameWatch finals(out(), {{row.destination, text.size()}});
  site_.start();
  drop("LAN00001.REQ", std::string(row.line) + "\r\n");
  ASSERT_TRUE(wait_until([&] { return site_.screen().find("Insufficient disk space") != std::string::npos; }, 10s))
      << site_.screen();
  std::this_thread::sleep_for(1500ms);  // a round or two more
  EXPECT_TRUE(fs::exists(req() / "LAN00001.REQ")) << "the request was lost";
  EXPECT_TRUE(same_content(source, reference)) << "the source is not whole";
  EXPECT_EQ(Site::names_in(out()), std::set<std::string>{}) << "a partial destination or a temporary file";
  EXPECT_TRUE(logged("LAN00001.BAT  not run: Disk full")) << site_.log();
  EXPECT_TRUE(site_.running());

  grow("16m");
  ASSERT_TRUE(wait_until([&] { return done(); }, 15s)) << site_.log();
  finals.stop();
  EXPECT_EQ(finals.faults(), std::vector<std::string>{});
  EXPECT_TRUE(same_content(out() / row.destination, reference));
  if (row.moves) {
    EXPECT_FALSE(fs::exists(source)) << "the source of the MOVE stayed";
  } else {
    EXPECT_TRUE(same_content(source, reference));
  }
  EXPECT_EQ(Site::names_in(out()), std::set<std::string>{row.destination});
  EXPECT_EQ(Site::names_in(req()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, FullDiskKept, ::testing::ValuesIn(kKeptRows),
                         [](const ::testing::TestParamInfo<KeptRow>& row) { return std::string(row.param.name); });

}  // namespace
