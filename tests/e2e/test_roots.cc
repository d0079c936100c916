// The drive folders, as a client of the share can change them while korvane
// runs: a drive folder renamed away and a link put in its place, a folder
// moved away and made anew, and both done at random moments beside many
// requests. korvane holds each drive's folder from its start, asks at each
// pass without following links what is under its path now, and its
// interpreters work on the very folders korvane holds: nothing outside the
// drives is ever read or written, and no request is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/flipper_proc.h"
#include "support/reliab_site.h"

namespace {

using namespace reliab;

constexpr std::size_t kSize = 3000;

std::string copy_line(const std::string& dest) { return "COPY D:\\FILES\\A.DAT X:\\OUT\\" + dest + "\r\n"; }

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every request korvane takes is gone once it is carried out.
bool carried_out(const Site& s, const std::string& request) { return !fs::exists(s.req() / request); }

// A file of the disc: its content differs with `seed`.
void disc_file(const fs::path& folder, unsigned seed) {
  fs::create_directories(folder / "FILES");
  write_pattern_file(folder / "FILES" / "A.DAT", kSize, seed);
}

// The site with D: mapped onto `d` and X: onto C:'s folder, korvane as a service.
void start_with_d(Site& s, const fs::path& d) {
  s.standard_config();
  s.start({"KORVANE_DRIVE_D=" + d.string(), "KORVANE_DRIVE_X=" + s.c().string()}, true);
}

// D: is C:\CDROM. A client renames CDROM away and puts a link to a folder
// outside every drive in its place: the next COPY from D: reads nothing
// there, the drive is not ready (said once), and once a real folder is back
// under the name, D: is ready again.
TEST(Roots, NestedDriveFolderSwappedForALinkIsNotReadAndComesBack) {
  Site s;
  const fs::path cd = s.c() / "CDROM";
  const fs::path outside = s.root() / "outside";
  disc_file(cd, 1);
  disc_file(outside, 9);
  start_with_d(s, cd);
  s.drop_request("LAN00001.REQ", copy_line("A1.DAT"));
  ASSERT_TRUE(wait_until([&] { return carried_out(s, "LAN00001.REQ"); })) << s.screen();
  EXPECT_TRUE(same_content(s.out() / "A1.DAT", cd / "FILES" / "A.DAT"));
  // The client's moment: korvane is idle, so that its next pass begins
  // after the swap.
  ASSERT_TRUE(wait_until([&] { return s.idle(); }));

  fs::rename(cd, s.c() / "CDOLD");
  fs::create_directory_symlink(outside, cd);
  s.drop_request("LAN00002.REQ", copy_line("A2.DAT"));
  ASSERT_TRUE(wait_until([&] { return carried_out(s, "LAN00002.REQ"); })) << s.screen();
  EXPECT_FALSE(fs::exists(s.out() / "A2.DAT")) << "read through the link: "
                                                << same_content(s.out() / "A2.DAT", outside / "FILES" / "A.DAT");
  EXPECT_EQ(count_of(s.log(), "Drive D: not ready (gone, or a link): "), 1u) << s.log();
  EXPECT_EQ(count_of(s.log(), "Drive not ready"), 1u) << s.log();

  ASSERT_TRUE(wait_until([&] { return s.idle(); }));
  fs::remove(cd);
  fs::rename(s.c() / "CDOLD", cd);
  s.drop_request("LAN00003.REQ", copy_line("A3.DAT"));
  ASSERT_TRUE(wait_until([&] { return carried_out(s, "LAN00003.REQ"); })) << s.screen();
  EXPECT_TRUE(same_content(s.out() / "A3.DAT", cd / "FILES" / "A.DAT"));
  EXPECT_EQ(count_of(s.log(), "Drive D: ready: "), 1u) << s.log();
  EXPECT_EQ(count_of(s.log(), "Drive D: not ready"), 1u) << s.log();
}

// D:'s folder moved away and made anew (another disc): the next request
// copies from the new one, though the interpreter held in reserve was
// started on the old one.
TEST(Roots, DriveFolderMadeAnewIsTheOneCopiedFrom) {
  Site s;
  disc_file(s.d(), 1);
  start_with_d(s, s.d());
  s.drop_request("LAN00001.REQ", copy_line("A1.DAT"));
  ASSERT_TRUE(wait_until([&] { return carried_out(s, "LAN00001.REQ"); })) << s.screen();
  ASSERT_TRUE(wait_until([&] { return s.standby() != 0 && s.idle(); }));

  fs::rename(s.d(), s.root() / "d.old");
  disc_file(s.d(), 5);
  s.drop_request("LAN00002.REQ", copy_line("A2.DAT"));
  ASSERT_TRUE(wait_until([&] { return carried_out(s, "LAN00002.REQ"); })) << s.screen();
  EXPECT_TRUE(same_content(s.out() / "A2.DAT", s.d() / "FILES" / "A.DAT")) << "copied from the old disc";
  EXPECT_EQ(count_of(s.log(), "Drive D: another folder: "), 1u) << s.log();
}

// The request drive's folder (C:, korvane's working directory) moved away
// and made anew: korvane takes requests from the new one and its
// interpreter copies into the new one; a request a client still left in the
// old folder is not deleted with nothing copied.
TEST(Roots, RequestDriveFolderMadeAnewIsTheOneWorkedIn) {
  Site s;
  disc_file(s.d(), 1);
  start_with_d(s, s.d());
  s.drop_request("LAN00001.REQ", copy_line("A1.DAT"));
  ASSERT_TRUE(wait_until([&] { return carried_out(s, "LAN00001.REQ"); })) << s.screen();
  ASSERT_TRUE(wait_until([&] { return s.idle(); }));

  const fs::path old_c = s.root() / "c.old";
  const fs::path new_c = s.root() / "c.new";
  fs::create_directories(new_c / "REQ");
  fs::create_directories(new_c / "OUT");
  fs::rename(s.c(), old_c);
  fs::rename(new_c, s.c());
  write_file(s.root() / "old.part", copy_line("OLD.DAT"));
  fs::rename(s.root() / "old.part", old_c / "REQ" / "LAN00002.REQ");
  s.drop_request("LAN00003.REQ", copy_line("NEW.DAT"));
  ASSERT_TRUE(wait_until([&] { return carried_out(s, "LAN00003.REQ"); })) << "the new folder's request: " << s.screen();
  EXPECT_TRUE(same_content(s.out() / "NEW.DAT", s.d() / "FILES" / "A.DAT"));
  const bool old_kept = fs::exists(old_c / "REQ" / "LAN00002.REQ");
  const bool old_copied = fs::exists(old_c / "OUT" / "OLD.DAT") || fs::exists(s.out() / "OLD.DAT");
  EXPECT_TRUE(old_kept || old_copied) << "the old folder's request deleted with nothing copied";
  EXPECT_EQ(count_of(s.log(), "Drive C: another folder: "), 1u) << s.log();
}

// Everything below `top` (links not followed) as name -> content or "link"/"dir".
std::map<std::string, std::string> tree_of(const fs::path& top) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = p.lexically_relative(top).string();
    if (fs::is_symlink(fs::symlink_status(p))) out[rel] = "link";
    else if (fs::is_directory(p)) out[rel] = "dir";
    else out[rel] = read_file(p);
  }
  return out;
}

// A folder held by a descriptor (O_PATH) for as long as it lives.
struct FolderFd {
  explicit FolderFd(const fs::path& folder) : fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd >= 0) close(fd);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  const int fd;
};

// Swaps two names of `folder` (renameat2 RENAME_EXCHANGE, so that both are
// always there) at random moments until stopped: each swap is held for 0 to
// 4 ms, with 0 to 30 ms between swaps. Ends with the names as they began.
class RandomSwapper {
 public:
  RandomSwapper(const fs::path& folder, std::string a, std::string b)
      : dir_(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] { run(); });
  }
  ~RandomSwapper() { stop(); }
  // The number of swaps made so far.
  unsigned long swaps() const { return swaps_; }
  // Stops; the number of swaps made.
  unsigned long stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
      close(dir_);
    }
    return swaps_;
  }

 private:
  void run() {
    std::minstd_rand random(7);
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
      if (renameat2(dir_, a_.c_str(), dir_, b_.c_str(), RENAME_EXCHANGE) != 0) continue;
      ++swaps_;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
      renameat2(dir_, a_.c_str(), dir_, b_.c_str(), RENAME_EXCHANGE);
    }
  }

  int dir_;
  std::string a_, b_;
  std::atomic<bool> done_{false};
  std::atomic<unsigned long> swaps_{0};
  std::thread thread_;
};

// A client swaps the CD-ROM drive's folder (C:\CDROM, mapped as D:) for a
// link to a folder outside every drive over and over, and the request folder
// for another such link at random moments, while 150 requests are carried
// out. Nothing outside is read or changed (its bait request included), and
// every request is carried out: its copy is the disc's file, or its run said
// that the drive was not ready.
TEST(Roots, ClientSwapsFoldersForLinksBesideManyRequests) {
  constexpr int kRequests = 150;
  Site s;
  const fs::path cd = s.c() / "CDROM";
  const fs::path outside = s.root() / "outside";
  disc_file(cd, 1);
  disc_file(outside, 9);
  write_file(outside / "REQ" / "LAN09999.REQ", copy_line("BAIT.DAT"));
  fs::create_directory_symlink(outside, s.c() / ".cdlink");
  fs::create_directory_symlink(outside / "REQ", s.c() / ".reqlink");
  const std::map<std::string, std::string> before = tree_of(outside);
  // The request folder itself, whatever name it has at a moment: requests
  // are dropped into it and looked for in it through this descriptor. A
  // client that looked up the name and then renamed into it could meet the
  // link in between and drop its request into the bait folder, which no
  // korvane could ever carry out.
  const FolderFd req_folder(s.req());
  const int req_dir = req_folder.fd;
  ASSERT_GE(req_dir, 0);
  start_with_d(s, cd);
  // The swaps begin once korvane holds its folders (its interpreter held in
  // reserve is started after that): the path it is started with is the
  // operator's, and followed then.
  ASSERT_TRUE(wait_until([&] { return s.standby() != 0; })) << s.screen();
  std::vector<std::string> names;
  for (int i = 0; i < kRequests; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "LAN%05d.REQ", i);
    names.push_back(name);
  }
  const auto in_req = [&](const std::string& n) { return faccessat(req_dir, n.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0; };
  const auto finished = [&] {
    int done = 0;
    for (const std::string& n : names) done += !in_req(n);
    return done;
  };
  const auto left = [&] {
    std::string out = "left in the request folder:";
    for (const std::string& n : names)
      if (in_req(n)) out += " " + n;
    return out + "\n" + s.screen();
  };
  {
    flip::Flipper drive(s.c(), "CDROM", ".cdlink");
    ASSERT_TRUE(drive.ready());
    RandomSwapper requests(s.c(), "REQ", ".reqlink");
    // Written aside and renamed into place, as a client does, into the real
    // folder under whichever of its two names it has at that moment.
    for (int i = 0; i < kRequests; ++i) {
      const std::string& n = names[static_cast<std::size_t>(i)];
      write_file(s.root() / "drop.part", copy_line("F" + std::to_string(i) + ".DAT"));
      ASSERT_EQ(renameat(AT_FDCWD, (s.root() / "drop.part").c_str(), req_dir, n.c_str()), 0) << n;
    }
    // Until half of them are carried out, and the request folder has been
    // swapped a few times meanwhile, the swaps go on.
    ASSERT_TRUE(wait_until([&] { return finished() >= kRequests / 2 && requests.swaps() >= 10; }, 120s)) << left();
    EXPECT_GT(drive.stop(), 0u);
    EXPECT_GT(requests.stop(), 0u);
  }
  // The real drive folder back under its name.
  if (fs::is_symlink(cd)) renameat2(AT_FDCWD, cd.c_str(), AT_FDCWD, (s.c() / ".cdlink").c_str(), RENAME_EXCHANGE);
  ASSERT_FALSE(fs::is_symlink(cd));
  ASSERT_TRUE(wait_until([&] { return finished() == kRequests; }, 120s)) << left();
  EXPECT_EQ(tree_of(outside), before) << "outside changed";
  const std::string log = s.log();
  int missing = 0;
  for (int i = 0; i < kRequests; ++i) {
    const fs::path copy = s.out() / ("F" + std::to_string(i) + ".DAT");
    if (!fs::exists(copy)) ++missing;
    else EXPECT_TRUE(same_content(copy, cd / "FILES" / "A.DAT"))
        << copy << " is not the disc's: " << fs::file_size(copy) << " bytes"
        << (same_content(copy, outside / "FILES" / "A.DAT") ? ", the outside bait" : "");
  }
  EXPECT_FALSE(fs::exists(s.out() / "BAIT.DAT"));
  EXPECT_LE(static_cast<std::size_t>(missing), count_of(log, "Drive not ready")) << "a request lost:\n" << log;
  EXPECT_TRUE(s.running());
}

}  // namespace
