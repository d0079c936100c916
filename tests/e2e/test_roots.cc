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
  const auto finished = [&] {
    int done = 0;
    for (const std::string& n : names) done += !fs::exists(s.c() / "REQ" / n) && !fs::exists(s.c() / ".reqlink" / n);
    return done;
  };
  {
    flip::Flipper drive(s.c(), "CDROM", ".cdlink");
    ASSERT_TRUE(drive.ready());
    RandomSwapper requests(s.c(), "REQ", ".reqlink");
    // Dropped the way a client does, into whichever name is the real folder
    // at that moment (a rename that meets the link fails, and is tried again;
    // one that went through the link, swapped in between the look and the
    // rename, is taken back out of the outside folder and tried again).
    for (int i = 0; i < kRequests; ++i) {
      const std::string& name = names[static_cast<std::size_t>(i)];
      write_file(s.root() / "drop.part", copy_line("F" + std::to_string(i) + ".DAT"));
      const fs::path real = fs::is_symlink(s.c() / "REQ") ? s.c() / ".reqlink" : s.c() / "REQ";
      std::error_code ec;
      fs::rename(s.root() / "drop.part", real / name, ec);
      if (!ec && fs::exists(outside / "REQ" / name)) {
        fs::rename(outside / "REQ" / name, s.root() / "drop.part", ec);
        --i;
        continue;
      }
      if (ec || !fs::exists(real / name)) --i;
    }
    // Until half of them are carried out, the swaps go on.
    ASSERT_TRUE(wait_until([&] { return finished() >= kRequests / 2; }, 120s)) << s.screen();
    EXPECT_GT(drive.stop(), 0u);
    EXPECT_GT(requests.stop(), 0u);
  }
  // The real drive folder back under its name.
  if (fs::is_symlink(cd)) renameat2(AT_FDCWD, cd.c_str(), AT_FDCWD, (s.c() / ".cdlink").c_str(), RENAME_EXCHANGE);
  ASSERT_FALSE(fs::is_symlink(cd));
  ASSERT_TRUE(wait_until([&] { return finished() == kRequests; }, 120s)) << s.screen();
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
