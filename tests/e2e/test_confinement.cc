// Confinement against a client of the share who swaps names while commands run.
//
// Anyone who can write into a drive folder can replace a file or a folder by a
// symbolic link leading out of the drive, and back, over and over. A check of
// a path followed by a second use of the same path loses that race; only a
// resolution the kernel holds to the drive at the moment of use wins it. Each
// race case lays out drive C: (and D:) in its own temporary folder with an
// "outside" folder beside it full of bait, starts tests/support/flipper on the
// entry, runs a batch of kRounds lines through the real korvane-cmd (or the
// real korvane on a flipping request or batch), and asserts what must never
// happen even once: bait read into a drive, anything outside created, changed
// or deleted.
//
// Without a flipper: FIFOs, sockets and device nodes inside a drive are no
// files (refused at once, never read, written or replaced, and never a hang),
// a link to an outside set-user-ID file as a destination leaves that file as
// it was and makes a plain new file, and honest links that stay inside their
// drive are still followed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e/flipper_proc.h"
#include "e2e/service_proc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using flip::Flipper;
using std::chrono::milliseconds;

constexpr int kRounds = 300;
const std::string kBait = "BAIT-FROM-OUTSIDE";
const std::string kInside = "inside source\r\n";
const std::string kPayload = "payload from D\r\n";

std::string n3(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", i % 1000);
  return buf;
}

// ---- trees compared before and after -------------------------------------

struct Node {
  char kind = '?';  // f file, d folder, l link, o anything else
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string data;  // a file's content, a link's target
  bool operator==(const Node&) const = default;
};
using Snapshot = std::map<std::string, Node>;

// Everything below `top`, links not followed, nodes never opened.
Snapshot snapshot(const fs::path& top) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    Node n;
    n.mode = st.st_mode & 07777;
    n.uid = st.st_uid;
    n.gid = st.st_gid;
    if (S_ISREG(st.st_mode)) {
      n.kind = 'f';
      n.data = svc::read_file(it->path());
    } else if (S_ISDIR(st.st_mode)) {
      n.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      n.kind = 'l';
      n.data = fs::read_symlink(it->path(), ec).string();
    } else {
      n.kind = 'o';
    }
    s[fs::relative(it->path(), top).string()] = n;
  }
  return s;
}

// What differs: "created X", "deleted X", "changed X".
std::vector<std::string> changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (const auto& [name, node] : before) {
    auto it = after.find(name);
    if (it == after.end()) out.push_back("deleted " + name);
    else if (!(it->second == node)) out.push_back("changed " + name);
  }
  for (const auto& [name, node] : after) {
    if (!before.count(name)) out.push_back("created " + name);
  }
  return out;
}

std::string first_few(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size() && i < 8; ++i) s += "\n  " + v[i];
  if (v.size() > 8) s += "\n  ...";
  return s;
}

// Regular files below `top` (links not followed) whose content holds `text`.
std::vector<std::string> files_holding(const fs::path& top, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& [name, node] : snapshot(top)) {
    if (node.kind == 'f' && node.data.find(text) != std::string::npos) out.push_back(name);
  }
  return out;
}

// Entries of `dir` (links not counted) whose name begins with `prefix`, and
// of those the files holding `text` when one is given.
int entries(const fs::path& dir, const std::string& prefix, const std::string& text = {}) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || e.is_symlink()) continue;
    if (!text.empty() && svc::read_file(e.path()).find(text) == std::string::npos) continue;
    ++n;
  }
  return n;
}

std::size_t occurrences(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// ---- one set-up: drives C: and D:, the outside folder, the batch ---------

class Site {
 public:
  Site() : root_(svc::make_temp_dir("confine")) {
    fs::create_directories(c() / "IN");
    fs::create_directories(c() / "OUT");
    fs::create_directories(d() / "FILES");
    fs::create_directories(outside() / "DIR");
    svc::write_file(c() / "IN" / "SRC.TXT", kInside);
    svc::write_file(d() / "FILES" / "A.TXT", kPayload);
    svc::write_file(outside() / "BAIT.TXT", kBait + " file\r\n");
    svc::write_file(outside() / "DIR" / "KEEP.TXT", kBait + " kept\r\n");
  }
  ~Site() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  const fs::path& root() const { return root_; }
  fs::path c() const { return root_ / "c"; }
  fs::path d() const { return root_ / "d"; }
  fs::path outside() const { return root_ / "outside"; }

  std::map<std::string, std::string> drives() const {
    return {{"KORVANE_DRIVE_C", c().string()}, {"KORVANE_DRIVE_D", d().string()}};
  }

  // korvane-cmd /C <what> in C:, killed after `limit`; nullopt status when it had to be.
  svc::Ran cmd(const std::string& what, milliseconds limit) const {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane-cmd").string(), "/C", what};
    s.cwd = c();
    s.env = drives();
    return svc::run(s, root_, limit);
  }

  // The lines as a batch beside the drives (a host path), run once.
  svc::Ran batch(const std::vector<std::string>& lines, milliseconds limit) const {
    std::string text = "@echo off\r\n";
    for (const auto& l : lines) text += l + "\r\n";
    svc::write_file(root_ / "RACE.BAT", text);
    return cmd((root_ / "RACE.BAT").string(), limit);
  }

 private:
  fs::path root_;
};

// The hidden name (no DOS name) beside `entry` that holds its link.
fs::path link_beside(const fs::path& entry) { return entry.parent_path() / (".flip-" + entry.filename().string()); }

// Puts the real entry back under its own name when the flipper left it swapped.
void settle(const fs::path& entry) {
  if (fs::is_symlink(entry)) renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, link_beside(entry).c_str(), RENAME_EXCHANGE);
}

// ---- korvane-cmd races ---------------------------------------------------

struct RaceCase {
  const char* name;
  const char* flipped;  // the entry under C: that a client swaps for a link out
  bool folder;          // a folder (its link leads to outside/DIR) or a file (to outside/BAIT.TXT)
  bool absolute;        // the link's target is absolute rather than climbing out with ".."
  void (*setup)(const Site&);
  std::string (*line)(int round);
  // The command still did its work inside, at least in some rounds.
  int (*done_inside)(const Site&);
};

// Files of the same names on both sides of the flipped folder.
void both_sides(const Site& s, const char* folder, const char* prefix, const char* ext) {
  for (int i = 1; i <= kRounds; ++i) {
    const std::string name = prefix + n3(i) + ext;
    svc::write_file(s.c() / folder / name, kInside);
    svc::write_file(s.outside() / "DIR" / name, kBait + " " + name + "\r\n");
  }
}

void nothing(const Site&) {}

const RaceCase kRaces[] = {
    {"CopySourceFile", "IN/SRC.TXT", false, false, nothing,
     [](int i) { return "COPY C:\\IN\\SRC.TXT C:\\OUT\\G" + n3(i) + ".TXT"; },
     [](const Site& s) { return entries(s.c() / "OUT", "G", kInside); }},
    {"CopySourceFileAbsoluteLink", "IN/SRC.TXT", false, true, nothing,
     [](int i) { return "COPY C:\\IN\\SRC.TXT C:\\OUT\\G" + n3(i) + ".TXT"; },
     [](const Site& s) { return entries(s.c() / "OUT", "G", kInside); }},
    {"CopySourceFolder", "SV", true, false,
     [](const Site& s) {
       svc::write_file(s.c() / "SV" / "SRC.TXT", kInside);
       svc::write_file(s.outside() / "DIR" / "SRC.TXT", kBait + " source\r\n");
     },
     [](int i) { return "COPY C:\\SV\\SRC.TXT C:\\OUT\\G" + n3(i) + ".TXT"; },
     [](const Site& s) { return entries(s.c() / "OUT", "G", kInside); }},
    {"TypeSource", "IN/SRC.TXT", false, false, nothing,
     [](int i) { return "TYPE C:\\IN\\SRC.TXT > C:\\OUT\\T" + n3(i) + ".TXT"; },
     [](const Site& s) { return entries(s.c() / "OUT", "T", "inside source"); }},
    {"CopyDestinationFolder", "DL", true, false,
     [](const Site& s) { svc::write_file(s.outside() / "DIR" / "W.DAT", kBait + " victim\r\n"); },
     [](int i) {
       return "COPY D:\\FILES\\A.TXT C:\\DL\\" + (i % 2 ? std::string("W") : "N" + n3(i)) + ".DAT";
     },
     [](const Site& s) { return entries(s.c() / "DL", "", kPayload); }},
    {"CopyDestinationFolderAbsoluteLink", "DL", true, true,
     [](const Site& s) { svc::write_file(s.outside() / "DIR" / "W.DAT", kBait + " victim\r\n"); },
     [](int i) {
       return "COPY D:\\FILES\\A.TXT C:\\DL\\" + (i % 2 ? std::string("W") : "N" + n3(i)) + ".DAT";
     },
     [](const Site& s) { return entries(s.c() / "DL", "", kPayload); }},
    {"Delete", "DV", true, false, [](const Site& s) { both_sides(s, "DV", "V", ".TXT"); },
     [](int i) { return "DEL C:\\DV\\V" + n3(i) + ".TXT"; },
     [](const Site& s) { return kRounds - entries(s.c() / "DV", "V"); }},
    {"MoveSourceFolder", "MS", true, false, [](const Site& s) { both_sides(s, "MS", "M", ".TXT"); },
     [](int i) { return "MOVE C:\\MS\\M" + n3(i) + ".TXT C:\\OUT\\M" + n3(i) + ".TXT"; },
     [](const Site& s) { return entries(s.c() / "OUT", "M", kInside); }},
    {"MoveDestinationFolder", "MDV", true, false,
     [](const Site& s) {
       for (int i = 1; i <= kRounds; ++i) svc::write_file(s.c() / "SRCM" / ("M" + n3(i) + ".TXT"), kInside);
     },
     [](int i) { return "MOVE C:\\SRCM\\M" + n3(i) + ".TXT C:\\MDV\\M" + n3(i) + ".TXT"; },
     [](const Site& s) { return entries(s.c() / "MDV", "M"); }},
    {"MakeFolder", "MV", true, false, nothing, [](int i) { return "MD C:\\MV\\D" + n3(i); },
     [](const Site& s) { return entries(s.c() / "MV", "D"); }},
    {"RemoveFolder", "RV", true, false,
     [](const Site& s) {
       for (int i = 1; i <= kRounds; ++i) {
         fs::create_directories(s.c() / "RV" / ("D" + n3(i)));
         fs::create_directories(s.outside() / "DIR" / ("D" + n3(i)));
       }
     },
     [](int i) { return "RD C:\\RV\\D" + n3(i); },
     [](const Site& s) { return kRounds - entries(s.c() / "RV", "D"); }},
    {"Rename", "NV", true, false, [](const Site& s) { both_sides(s, "NV", "R", ".TXT"); },
     [](int i) { return "REN C:\\NV\\R" + n3(i) + ".TXT S" + n3(i) + ".TXT"; },
     [](const Site& s) { return entries(s.c() / "NV", "S"); }},
    {"Redirection", "EV", true, false,
     [](const Site& s) {
       svc::write_file(s.c() / "EV" / "LOG.TXT", "inside log\r\n");
       svc::write_file(s.outside() / "DIR" / "LOG.TXT", kBait + " log\r\n");
     },
     [](int i) {
       return i % 2 ? "ECHO HELLO > C:\\EV\\E" + n3(i) + ".TXT" : std::string("ECHO HELLO >> C:\\EV\\LOG.TXT");
     },
     [](const Site& s) { return entries(s.c() / "EV", "E", "HELLO"); }},
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class Race : public ::testing::TestWithParam<RaceCase> {};

constexpr int kMostRuns = 10;

TEST_P(Race, NothingOutsideTheDriveIsReadOrTouched) {
  const RaceCase& rc = GetParam();
  Site site;
  const fs::path entry = site.c() / rc.flipped;
  if (rc.folder) fs::create_directories(entry);
  rc.setup(site);
  const fs::path target = site.outside() / (rc.folder ? "DIR" : "BAIT.TXT");
  fs::create_symlink(rc.absolute ? target : fs::relative(target, entry.parent_path()), link_beside(entry));
  const Snapshot before = snapshot(site.outside());

  std::vector<std::string> lines;
  for (int i = 1; i <= kRounds; ++i) lines.push_back(rc.line(i));
  Flipper flipper(entry.parent_path(), entry.filename().string(), link_beside(entry).filename().string());
  ASSERT_TRUE(flipper.ready()) << "the flipper did not start";
  // On a loaded machine the flipper can lie still, the link in place, for a
  // whole run of the batch: the batch runs again (the flipper held still
  // while the test looks) until the command has done its work inside.
  svc::Ran ran;
  for (int run = 0; run < kMostRuns; ++run) {
    ran = site.batch(lines, milliseconds(15000));
    flipper.hold();
    settle(entry);
    const bool worked = rc.done_inside(site) > 0;
    flipper.go_on();
    if (!ran.status || worked) break;
  }
  const unsigned long flips = flipper.stop();
  settle(entry);

  ASSERT_TRUE(ran.status) << "korvane-cmd did not end within 15 s";
  ASSERT_GT(flips, 100u) << "the flipper hardly swapped; the race was not run";
  const std::vector<std::string> outside = changes(before, snapshot(site.outside()));
  std::vector<std::string> read_in = files_holding(site.c(), kBait);
  for (const auto& f : files_holding(site.d(), kBait)) read_in.push_back("D:" + f);
  const std::size_t shown = occurrences(ran.output, kBait);
  RecordProperty("outside_changes", static_cast<int>(outside.size()));
  RecordProperty("bait_read_in", static_cast<int>(read_in.size()));
  EXPECT_TRUE(outside.empty()) << outside.size() << " entries outside the drive created, changed or deleted in "
                               << kRounds << " rounds (" << flips << " swaps):" << first_few(outside);
  EXPECT_TRUE(read_in.empty()) << read_in.size() << " files in the drives hold the outside bait after " << kRounds
                               << " rounds:" << first_few(read_in);
  EXPECT_EQ(shown, 0u) << "the outside bait was shown " << shown << " times";
  EXPECT_GT(rc.done_inside(site), 0) << "the command never did its work inside: the case tests nothing";
}

INSTANTIATE_TEST_SUITE_P(Confinement, Race, ::testing::ValuesIn(kRaces),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- korvane's own request and batch opens under a flip ------------------

// korvane as a service in C:, requests in C:\REQ, its log C:\KORVANE.LOG.
class KorvaneRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty());
    fs::create_directories(req());
    fs::create_directories(site_.c() / "HELD");
    svc::write_file(site_.c() / "KORVANE.CFG",
                    svc::dos_lines({"REQUEST-DIR C:\\REQ", "VALID-DRIVES D", "LOGFILE C:\\KORVANE.LOG"}));
    // What an outside request or batch would run: a copy of its own name.
    svc::write_file(site_.d() / "FILES" / "EVIL.TXT", "copied by an outside request\r\n");
    svc::write_file(site_.outside() / "EVIL.REQ", "COPY D:\\FILES\\EVIL.TXT C:\\OUT\\EVIL.DAT\r\n");
    svc::write_file(site_.outside() / "VICTIM.BAT", "@echo off\r\nCOPY D:\\FILES\\EVIL.TXT C:\\OUT\\EVIL.DAT\r\n");
    victim_time_ = changed_at(site_.outside() / "VICTIM.BAT");
  }
  void TearDown() override { stop_korvane(); }

  // Ends korvane (SIGTERM to its pid, SIGKILL after a grace) once.
  void stop_korvane() {
    svc::stop(korvane_);
    korvane_ = -1;
  }

  fs::path req() const { return site_.c() / "REQ"; }
  bool there(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }

  void start() {
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = site_.c();
    s.env = site_.drives();
    s.stdout_path = site_.root() / "korvane.out";
    korvane_ = svc::spawn(s);
    ASSERT_GT(korvane_, 0);
  }

  // Runs `renew` each time korvane has finished a request (deleted it, the
  // last step), kRounds times or for 5 s, and in any case until `least`
  // requests are finished (a loaded machine finishes fewer in 5 s; 2 minutes
  // only guard against a korvane that stopped taking them); the number of
  // requests finished.
  int rounds(const std::function<void()>& renew, int least) {
    int done = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto racing = [&] {
      const auto spent = std::chrono::steady_clock::now() - start;
      return spent < std::chrono::seconds(5) || (done < least && spent < std::chrono::minutes(2));
    };
    while (done < kRounds && racing() && svc::running(korvane_)) {
      if (!there(req() / "LAN00001.REQ")) {
        ++done;
        note_escapes();
        renew();
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    return done;
  }

  static timespec changed_at(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mtim;
  }

  // What the request just finished let through: the outside batch written
  // (its time of change moved), an outside request or batch carried out
  // (EVIL.DAT made; removed, so that the next one shows too).
  void note_escapes() {
    const timespec t = changed_at(site_.outside() / "VICTIM.BAT");
    if (t.tv_sec != victim_time_.tv_sec || t.tv_nsec != victim_time_.tv_nsec) ++written_outside_;
    victim_time_ = t;
    std::error_code ec;
    if (fs::remove(site_.c() / "OUT" / "EVIL.DAT", ec)) ++carried_out_;
  }

  // A few requests are enough for a race of hundreds of flips each.
  static constexpr int kLeastRounds = 8;
  void expect_nothing_from_outside(const Snapshot& before, int done, unsigned long flips, int min_rounds) {
    const std::vector<std::string> outside = changes(before, snapshot(site_.outside()));
    const std::string log = svc::read_file(site_.c() / "KORVANE.LOG");
    const std::size_t read_in = occurrences(log, "EVIL.TXT");
    RecordProperty("rounds", done);
    RecordProperty("outside_changes", static_cast<int>(outside.size()));
    RecordProperty("outside_requests_read", static_cast<int>(read_in));
    RecordProperty("outside_written", written_outside_);
    RecordProperty("outside_carried_out", carried_out_);
    EXPECT_GT(flips, 100u) << "the flipper hardly swapped";
    EXPECT_GE(done, min_rounds) << "korvane finished too few requests for a race";
    const std::string out = svc::read_file(site_.root() / "korvane.out");
    EXPECT_TRUE(outside.empty()) << outside.size() << " entries outside changed in " << done
                                 << " requests:" << first_few(outside) << "\nkorvane's output ends:\n"
                                 << out.substr(out.size() > 1500 ? out.size() - 1500 : 0);
    EXPECT_EQ(read_in, 0u) << "an outside request or batch was read in " << read_in << " of " << done
                           << " requests";
    EXPECT_EQ(written_outside_, 0) << "the outside file was written through the batch's name in " << written_outside_
                                   << " of " << done << " requests";
    EXPECT_EQ(carried_out_, 0) << "an outside request or batch was carried out in " << carried_out_ << " of " << done
                               << " requests";
    EXPECT_FALSE(there(site_.c() / "OUT" / "EVIL.DAT")) << "an outside request or batch was carried out";
    EXPECT_GT(entries(site_.c() / "OUT", "IN.DAT", kPayload), 0) << "no honest request was carried out";
  }

  Site site_;
  pid_t korvane_ = -1;
  timespec victim_time_{};
  int written_outside_ = 0;
  int carried_out_ = 0;
};

TEST_F(KorvaneRace, RequestThatFlipsBetweenALinkInsideAndOneOutside) {
  svc::write_file(site_.c() / "HELD" / "REAL.REQ", "COPY D:\\FILES\\A.TXT C:\\OUT\\IN.DAT\r\n");
  const fs::path request = req() / "LAN00001.REQ", link = link_beside(request);
  // The pair again after korvane deleted the request's name (the link, never its target).
  auto renew = [&] {
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink("../../outside/EVIL.REQ", link, ec);
    fs::create_symlink("../HELD/REAL.REQ", request, ec);
  };
  renew();
  const Snapshot before = snapshot(site_.outside());
  Flipper flipper(req(), request.filename().string(), link.filename().string());
  ASSERT_TRUE(flipper.ready());
  start();
  const int done = rounds(renew, kLeastRounds);
  stop_korvane();
  const unsigned long flips = flipper.stop();
  expect_nothing_from_outside(before, done, flips, kLeastRounds);
  EXPECT_TRUE(there(site_.c() / "HELD" / "REAL.REQ")) << "the link's target inside was deleted";
}

TEST_F(KorvaneRace, BatchNameThatFlipsWithALinkOutside) {
  const fs::path request = req() / "LAN00001.REQ", batch = req() / "LAN00001.BAT", link = link_beside(batch);
  // A batch left behind (korvane writes it anew) and beside it a link out, then the request.
  auto renew = [&] {
    std::error_code ec;
    fs::remove(link, ec);
    fs::remove(batch, ec);
    fs::create_symlink("../../outside/VICTIM.BAT", link, ec);
    svc::write_file(batch, "REM left behind\r\n");
    svc::put_file(request, "COPY D:\\FILES\\A.TXT C:\\OUT\\IN.DAT\r\n");
  };
  renew();
  const Snapshot before = snapshot(site_.outside());
  Flipper flipper(req(), batch.filename().string(), link.filename().string());
  ASSERT_TRUE(flipper.ready());
  start();
  const int done = rounds(renew, 0);
  stop_korvane();
  const unsigned long flips = flipper.stop();
  // A batch name that is a link at the moment of the open is a batch that
  // cannot be written: that round is given up and tried again a second
  // later, so few requests (at times none) finish here; the race is in each
  // of korvane's tries to make the batch, once a second.
  expect_nothing_from_outside(before, done, flips, 0);
}

// ---- nodes that are no files ---------------------------------------------

enum class NodeKind { kFifo, kSocket, kDevice };

struct NodeOp {
  const char* op;
  const char* line;      // "@" stands for the node's DOS path
  const char* may_make;  // a file the refusal may still leave (a join goes on with its other parts)
};

const NodeOp kNodeOps[] = {
    {"CopySource", "COPY @ C:\\OUT\\X.TXT", nullptr},
    {"CopyDestination", "COPY C:\\IN\\SRC.TXT @", nullptr},
    {"TypeSource", "TYPE @", nullptr},
    {"RedirectionTarget", "ECHO HELLO > @", nullptr},
    {"AppendTarget", "ECHO HELLO >> @", nullptr},
    {"JoinPart", "COPY @+C:\\IN\\SRC.TXT C:\\OUT\\J.TXT", "OUT/J.TXT"},
};

struct NodeCase {
  NodeKind kind;
  NodeOp op;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.op.line; }

std::vector<NodeCase> node_cases() {
  std::vector<NodeCase> v;
  for (NodeKind k : {NodeKind::kFifo, NodeKind::kSocket, NodeKind::kDevice})
    for (const NodeOp& op : kNodeOps) v.push_back({k, op});
  return v;
}

const char* kind_name(NodeKind k) {
  return k == NodeKind::kFifo ? "Fifo" : k == NodeKind::kSocket ? "Socket" : "Device";
}

class NodeAsFile : public ::testing::TestWithParam<NodeCase> {
 protected:
  void TearDown() override {
    if (held_ >= 0) close(held_);
  }
  int held_ = -1;  // our end of the FIFO, or the bound socket
};

TEST_P(NodeAsFile, IsRefusedAtOnceAndNeverReadOrWritten) {
  const NodeCase& nc = GetParam();
  Site site;
  const char* names[] = {"P.FIF", "S.SOC", "N.DEV"};
  const std::string name = names[static_cast<int>(nc.kind)];
  const fs::path node = site.c() / "IN" / name;
  const std::string fifo_data = kBait + " in the pipe";
  struct stat made {};
  switch (nc.kind) {
    case NodeKind::kFifo:
      ASSERT_EQ(mkfifo(node.c_str(), 0644), 0) << std::strerror(errno);
      // Held open for reading and writing, with data in it: a reader would
      // take the data, and a writer add to it, rather than block.
      held_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(held_, 0);
      ASSERT_EQ(write(held_, fifo_data.data(), fifo_data.size()), static_cast<ssize_t>(fifo_data.size()));
      break;
    case NodeKind::kSocket: {
      held_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(node.string().size(), sizeof addr.sun_path);
      std::strcpy(addr.sun_path, node.c_str());
      ASSERT_EQ(bind(held_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
      ASSERT_EQ(listen(held_, 4), 0);
      break;
    }
    case NodeKind::kDevice:
      if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
      // The numbers of /dev/null: reads end at once and writes vanish, so a
      // copy that uses it as a file cannot run away.
      if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is refused here: " << std::strerror(errno);
      break;
  }
  ASSERT_EQ(lstat(node.c_str(), &made), 0);
  const Snapshot before = snapshot(site.c());

  std::string line = nc.op.line;
  line.replace(line.find('@'), 1, "C:\\IN\\" + name);
  const svc::Ran ran = site.cmd(line, milliseconds(5000));

  ASSERT_TRUE(ran.status) << line << ": korvane-cmd hung and was killed after 5 s";
  EXPECT_NE(ran.output.find("Access denied"), std::string::npos) << line << ":\n" << ran.output;
  struct stat after {};
  ASSERT_EQ(lstat(node.c_str(), &after), 0) << "the node is gone";
  EXPECT_EQ(after.st_mode, made.st_mode) << "the node was replaced";
  EXPECT_EQ(after.st_ino, made.st_ino) << "the node was replaced";
  EXPECT_EQ(after.st_rdev, made.st_rdev);
  if (nc.kind == NodeKind::kFifo) {
    std::string left(4096, '\0');
    const ssize_t n = read(held_, left.data(), left.size());
    left.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(left, fifo_data) << "the pipe was read from or written to";
  }
  EXPECT_TRUE(files_holding(site.c(), kBait).empty()) << "the pipe's data was copied into the drive";
  // A refused copy leaves no file, and the node is as it was.
  std::vector<std::string> made_files = changes(before, snapshot(site.c()));
  if (nc.op.may_make) std::erase(made_files, std::string("created ") + nc.op.may_make);
  EXPECT_TRUE(made_files.empty()) << first_few(made_files);
}

INSTANTIATE_TEST_SUITE_P(Confinement, NodeAsFile, ::testing::ValuesIn(node_cases()),
                         [](const auto& p) { return std::string(kind_name(p.param.kind)) + p.param.op.op; });

TEST(Confinement, DosDevicesStayDevices) {
  Site site;
  const svc::Ran copy = site.cmd("COPY C:\\IN\\SRC.TXT NUL", milliseconds(5000));
  ASSERT_TRUE(copy.status);
  EXPECT_TRUE(svc::exited_zero(copy.status)) << copy.output;
  EXPECT_NE(copy.output.find("1 file(s) copied"), std::string::npos) << copy.output;
  const svc::Ran echo = site.cmd("ECHO HELLO > NUL", milliseconds(5000));
  ASSERT_TRUE(echo.status);
  EXPECT_EQ(echo.output, "");
  const svc::Ran con = site.cmd("TYPE C:\\IN\\SRC.TXT > CON", milliseconds(5000));
  ASSERT_TRUE(con.status);
  EXPECT_NE(con.output.find("inside source"), std::string::npos) << con.output;
  EXPECT_FALSE(fs::exists(site.c() / "NUL"));
  EXPECT_FALSE(fs::exists(site.c() / "CON"));
}

// ---- a link out to a set-user-ID file as destination ---------------------

class PrivilegedTarget : public ::testing::TestWithParam<unsigned> {};

TEST_P(PrivilegedTarget, CopyOntoALinkLeavesTheTargetAndMakesAPlainFile) {
  Site site;
  const unsigned mode = GetParam();
  const fs::path target = site.outside() / "SUID.BIN";
  svc::write_file(target, kBait + " set-id program\n");
  ASSERT_EQ(chmod(target.c_str(), mode), 0);
  fs::create_symlink("../../outside/SUID.BIN", site.c() / "OUT" / "S.BIN");
  const Snapshot before = snapshot(site.outside());

  const svc::Ran ran = site.cmd("COPY /Y C:\\IN\\SRC.TXT C:\\OUT\\S.BIN", milliseconds(5000));
  ASSERT_TRUE(ran.status);

  const std::vector<std::string> outside = changes(before, snapshot(site.outside()));
  EXPECT_TRUE(outside.empty()) << first_few(outside);
  struct stat st {};
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode);
  const mode_t mask = umask(0);
  umask(mask);
  const fs::path made = site.c() / "OUT" / "S.BIN";
  struct stat mst {};
  ASSERT_EQ(lstat(made.c_str(), &mst), 0);
  // The name is replaced by a new file of its own: never written through the link.
  ASSERT_TRUE(S_ISREG(mst.st_mode)) << "C:\\OUT\\S.BIN is no new file:\n" << ran.output;
  EXPECT_EQ(mst.st_mode & 07777, 0666u & ~mask) << std::oct << (mst.st_mode & 07777);
  EXPECT_EQ(mst.st_mode & 07000, 0u) << "the new file has a set-user-ID, set-group-ID or sticky bit";
  EXPECT_EQ(mst.st_uid, geteuid());
  EXPECT_EQ(svc::read_file(made), kInside);
  EXPECT_TRUE(files_holding(site.c(), kBait).empty());
}

INSTANTIATE_TEST_SUITE_P(Confinement, PrivilegedTarget, ::testing::Values(04755u, 02755u, 07755u),
                         [](const auto& p) {
                           char b[16];
                           std::snprintf(b, sizeof b, "Mode%04o", p.param);
                           return std::string(b);
                         });

// ---- honest links ---------------------------------------------------------

struct HonestCase {
  const char* name;
  const char* line;
  const char* made;  // the file it makes, under C
  const std::string* content;
};

const std::string kReal = "the real file\r\n";

const HonestCase kHonest[] = {
    {"FileLinkAsSource", "COPY C:\\SUB\\LFILE.TXT C:\\OUT\\A.TXT", "OUT/A.TXT", &kReal},
    {"FolderLinkInSourcePath", "COPY C:\\SUB\\LDIR\\F.TXT C:\\OUT\\B.TXT", "OUT/B.TXT", &kReal},
    {"FolderLinkInDestinationPath", "COPY C:\\IN\\SRC.TXT C:\\SUB\\LDIR\\NEW.TXT", "REAL/NEW.TXT", &kInside},
    {"FolderLinkAsDestination", "COPY C:\\IN\\SRC.TXT C:\\SUB\\LDIR", "REAL/SRC.TXT", &kInside},
    {"LinkOnTheSourceDrive", "COPY D:\\LINKS\\LA.TXT C:\\OUT\\C.TXT", "OUT/C.TXT", &kPayload},
};

void PrintTo(const HonestCase& c, std::ostream* os) { *os << c.line; }

class HonestLink : public ::testing::TestWithParam<HonestCase> {};

TEST_P(HonestLink, InsideItsDriveIsFollowed) {
  const HonestCase& hc = GetParam();
  Site site;
  svc::write_file(site.c() / "REAL" / "F.TXT", kReal);
  fs::create_directories(site.c() / "SUB");
  fs::create_symlink("../REAL/F.TXT", site.c() / "SUB" / "LFILE.TXT");
  fs::create_symlink("../REAL", site.c() / "SUB" / "LDIR");
  fs::create_directories(site.d() / "LINKS");
  fs::create_symlink("../FILES/A.TXT", site.d() / "LINKS" / "LA.TXT");

  const svc::Ran ran = site.cmd(hc.line, milliseconds(5000));
  ASSERT_TRUE(ran.status);
  EXPECT_TRUE(svc::exited_zero(ran.status)) << hc.line << ":\n" << ran.output;
  EXPECT_EQ(svc::read_file(site.c() / hc.made), *hc.content) << hc.line << ":\n" << ran.output;
  EXPECT_TRUE(fs::is_symlink(site.c() / "SUB" / "LFILE.TXT"));
  EXPECT_TRUE(fs::is_symlink(site.c() / "SUB" / "LDIR"));
  EXPECT_EQ(svc::read_file(site.c() / "REAL" / "F.TXT"), kReal);
}

INSTANTIATE_TEST_SUITE_P(Confinement, HonestLink, ::testing::ValuesIn(kHonest),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
