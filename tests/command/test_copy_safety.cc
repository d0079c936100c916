// What a copy leaves behind: the time of last change, the destination's
// mode, nothing half-written under the destination's name, nothing at all
// after a full disk or an interrupt, and an earlier destination untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "cmd_fixture.h"
#include "support/child.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::SmallDisk;
using cmdtest::Tree;

const std::string kOne = "        1 file(s) copied\n";
const std::string kNone = "        0 file(s) copied\n";

std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(42);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t r = gen();
    std::memcpy(s.data() + i, &r, std::min<std::size_t>(8, n - i));
  }
  return s;
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

void set_mtime(const fs::path& p, time_t sec, long nsec) {
  const struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// Host entries of a folder whose name marks a temporary copy file.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".~kv", 0) == 0) found.push_back(e.path().filename().string());
  return found;
}

template <typename Pred>
bool poll_until(Pred done, int max_ms = 10000) {
  for (int i = 0; i < max_ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// A destination that another program has open for writing is not replaced
// under it (that program would go on writing to a file no name leads to):
// COPY, MOVE and ">" fail with DOS's sharing violation and the file stays
// the one it holds. A reader of the destination refuses nothing.
TEST(CopySafety, DestinationWrittenByAnotherProgramIsASharingViolation) {
  const struct {
    const char* line;
    const char* holder;
    bool refused;
  } cases[] = {
      {"COPY D:\\SRC.TXT C:\\DEST.TXT /Y", "write", true},
      {"COPY D:\\SRC.TXT+D:\\SRC.TXT C:\\DEST.TXT /Y", "append", true},
      {"MOVE /Y D:\\SRC.TXT C:\\DEST.TXT", "rdwr", true},
      {"TYPE D:\\SRC.TXT > C:\\DEST.TXT", "write", true},
      {"COPY D:\\SRC.TXT C:\\DEST.TXT /Y", "read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + std::string(" beside a holder for ") + c.holder);
    Tree t;
    t.put("c/DEST.TXT", "held\r\n");
    t.put("d/SRC.TXT", "new\r\n");
    const ino_t before = inode_of(t.c() / "DEST.TXT");
    korvane_test::Child holder({korvane_test::support_program("holder"), c.holder, (t.c() / "DEST.TXT").string()});
    ASSERT_TRUE(holder.wait_for_line("ready"));
    const auto r = t.run(c.line);
    EXPECT_EQ(r.status, 0);
    if (c.refused) {
      EXPECT_EQ(r.err, "Sharing violation writing drive C\n");
      EXPECT_EQ(cmdtest::read_file(t.c() / "DEST.TXT"), "held\r\n");
      EXPECT_EQ(inode_of(t.c() / "DEST.TXT"), before) << "the holder's file lost its name";
      EXPECT_TRUE(fs::exists(t.d() / "SRC.TXT"));
      EXPECT_TRUE(temp_files(t.c()).empty());
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(cmdtest::read_file(t.c() / "DEST.TXT"), "new\r\n");
    }
    EXPECT_EQ(holder.stop(), 0);
  }
}

TEST(CopySafety, TimeOfLastChangeIsKept) {
  Tree t;
  t.put("d/FILES/A.ZIP", "archive a");
  t.put("d/FILES/B.ZIP", "archive b");
  set_mtime(t.d() / "FILES/A.ZIP", 981173106, 789000000);
  set_mtime(t.d() / "FILES/B.ZIP", 981000000, 0);
  ASSERT_EQ(t.run("COPY D:\\FILES\\A.ZIP C:\\ >NUL").status, 0);
  ASSERT_EQ(t.run("COPY D:\\FILES\\*.ZIP D:\\ >NUL").status, 0);
  for (const char* p : {"c/A.ZIP", "d/A.ZIP"}) {
    EXPECT_EQ(mtime_of(t.root() / p).tv_sec, 981173106) << p;
    EXPECT_EQ(mtime_of(t.root() / p).tv_nsec, 789000000) << p;
  }
  EXPECT_EQ(mtime_of(t.d() / "B.ZIP").tv_sec, 981000000);
  // A joined file is new: it has the time it was made.
  ASSERT_EQ(t.run("COPY D:\\FILES\\A.ZIP+D:\\FILES\\B.ZIP C:\\J.ZIP >NUL").status, 0);
  EXPECT_GT(mtime_of(t.c() / "J.ZIP").tv_sec, time(nullptr) - 60);
}

TEST(CopySafety, ModeOfNewAndReplacedFiles) {
  Tree t;
  t.put("d/SRC.DAT", "new content");
  ::chmod((t.d() / "SRC.DAT").c_str(), 0600);
  t.put("c/KEEP.DAT", "old");
  ::chmod((t.c() / "KEEP.DAT").c_str(), 0640);
  t.put("c/RO.DAT", "read only");
  ::chmod((t.c() / "RO.DAT").c_str(), 0444);
  const mode_t old_mask = ::umask(027);
  const cmdtest::Result fresh = t.run("COPY D:\\SRC.DAT C:\\NEW.DAT");
  const cmdtest::Result kept = t.run("COPY D:\\SRC.DAT C:\\KEEP.DAT");
  const cmdtest::Result refused = t.run("COPY D:\\SRC.DAT C:\\RO.DAT");
  ::umask(old_mask);
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(mode_of(t.c() / "NEW.DAT"), 0640u);  // 0666 less the umask, not the source's 0600
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(t.get("c/KEEP.DAT"), "new content");
  EXPECT_EQ(mode_of(t.c() / "KEEP.DAT"), 0640u);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.err, "Access denied\n");
  EXPECT_EQ(refused.out, kNone);
  EXPECT_EQ(t.get("c/RO.DAT"), "read only");
  EXPECT_TRUE(temp_files(t.c()).empty());
}

TEST(CopySafety, FullDiskAndAnotherFileSystem) {
  Tree t;
  SmallDisk disk(t.root() / "e");
  if (!disk.mounted()) GTEST_SKIP() << "a full file system needs root to mount a 1 MiB tmpfs; skipped";
  t.env["KORVANE_DRIVE_E"] = (t.root() / "e").string();
  const std::string big = random_bytes(2 << 20);
  t.put("d/BIG.SRC", big);
  t.put("e/BIG.DAT", "old");
  t.put("d/SMALL.DAT", random_bytes(100000));
  t.put("d/MOVE.DAT", "moving across");
  set_mtime(t.d() / "SMALL.DAT", 1000000000, 0);
  set_mtime(t.d() / "MOVE.DAT", 1100000000, 0);

  const cmdtest::Result over = t.run("COPY /Y D:\\BIG.SRC E:\\BIG.DAT");
  EXPECT_EQ(over.status, 61);  // out of room: the caller keeps its work
  EXPECT_EQ(over.err, "Insufficient disk space\n");
  EXPECT_EQ(over.out, kNone);
  EXPECT_EQ(t.get("e/BIG.DAT"), "old");
  const cmdtest::Result fresh = t.run("COPY D:\\BIG.SRC E:\\NEW.DAT >NUL");
  EXPECT_EQ(fresh.status, 61);
  EXPECT_EQ(fresh.err, "Insufficient disk space\n");
  EXPECT_FALSE(t.has("e/NEW.DAT"));
  EXPECT_TRUE(temp_files(t.root() / "e").empty());

  // Between file systems the kernel's copy call is refused and the plain loop takes over.
  const cmdtest::Result across = t.run("COPY D:\\SMALL.DAT E:\\");
  EXPECT_EQ(across.status, 0) << across.err;
  EXPECT_EQ(t.get("e/SMALL.DAT"), t.get("d/SMALL.DAT"));
  EXPECT_EQ(mtime_of(t.root() / "e/SMALL.DAT").tv_sec, 1000000000);
  const cmdtest::Result back = t.run("COPY /V E:\\SMALL.DAT C:\\");
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(t.get("c/SMALL.DAT"), t.get("d/SMALL.DAT"));
  const cmdtest::Result moved = t.run("MOVE D:\\MOVE.DAT E:\\");
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "D:\\MOVE.DAT => E:\\MOVE.DAT [ok]\n");
  EXPECT_FALSE(t.has("d/MOVE.DAT"));
  EXPECT_EQ(t.get("e/MOVE.DAT"), "moving across");
  EXPECT_EQ(mtime_of(t.root() / "e/MOVE.DAT").tv_sec, 1100000000);
  EXPECT_TRUE(temp_files(t.root() / "e").empty());
}

// A source fed through a FIFO outside the drives, as the interpreter's
// standard input (COPY /B CON ...), holds the copy in the middle for as long
// as the test likes: the moment to look, and to interrupt, is the test's. (A
// FIFO inside a drive is no file: the copy refuses it.)
class SlowSource {
 public:
  // Held open for reading and writing from the start, so that the
  // interpreter's open of its standard input never waits for a writer.
  explicit SlowSource(const fs::path& fifo) : fifo_(fifo) {
    ::mkfifo(fifo.c_str(), 0644);
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~SlowSource() { close(); }
  SlowSource(const SlowSource&) = delete;
  SlowSource& operator=(const SlowSource&) = delete;

  const fs::path& path() const { return fifo_; }
  // True when the FIFO is ready to feed the copy.
  bool open_when_read() const { return fd_ >= 0; }
  void write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path fifo_;
  int fd_ = -1;
};

std::uintmax_t size_of_temp(const fs::path& dir) {
  for (const std::string& name : temp_files(dir)) {
    std::error_code ec;
    const auto n = fs::file_size(dir / name, ec);
    if (!ec) return n;
  }
  return 0;
}

TEST(CopySafety, InterruptRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Tree t;
    t.put("c/DEST.DAT", "earlier destination");
    SlowSource source(t.root() / "slow.fifo");
    const fs::path out = t.root() / "out", err = t.root() / "err";
    const pid_t pid = t.start({cmdtest::korvane_cmd(), "/C", "COPY /Y /B CON C:\\DEST.DAT"}, out, err, source.path());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(source.open_when_read()) << "the copy never opened its source";
    const std::string part = random_bytes(256 << 10);
    source.write(part);
    ASSERT_TRUE(poll_until([&] { return size_of_temp(t.c()) >= part.size(); })) << "no temporary file grew";

    // Mid-copy: the DOS side sees no temporary file and the old destination.
    const cmdtest::Result listing = t.run("DIR C:\\ /B");
    EXPECT_EQ(listing.out, "DEST.DAT\n");
    EXPECT_EQ(t.get("c/DEST.DAT"), "earlier destination");

    ::kill(pid, sig);
    EXPECT_EQ(Tree::wait_for(pid), 128 + sig) << "signal " << sig;
    EXPECT_TRUE(temp_files(t.c()).empty()) << "signal " << sig << " left a temporary file";
    EXPECT_EQ(t.get("c/DEST.DAT"), "earlier destination");
    EXPECT_EQ(cmdtest::read_file(err), "^C\n");
  }
}

// Temporary names left by writers killed outright go with the next copy that
// gives a temporary name in their folder (one that replaces a file), once no
// writer holds them and they are two seconds old; a new destination, which
// leaves nothing when killed, reads no folder for them.
TEST(CopySafety, LeftoversGoWithTheNextReplacingCopyInTheirFolder) {
  Tree t;
  t.put("d/SRC.DAT", "source");
  t.put("c/OLD/KEEP.DAT", "earlier");
  fs::create_directories(t.c() / "NEW");
  const std::string stale = ".~kv00000000000000a1.tmp", held = ".~kv00000000000000a2.tmp",
                    young = ".~kv00000000000000a3.tmp";
  t.put("c/NEW/" + stale, "left");
  t.put("c/OLD/" + stale, "left");
  t.put("c/OLD/" + held, "still being written");
  // A writer still at work holds the lock on its file.
  const int writer = ::open((t.c() / "OLD" / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  t.put("c/OLD/" + young, "just made");

  ASSERT_EQ(t.run("COPY D:\\SRC.DAT C:\\NEW\\A.DAT").out, kOne);
  ASSERT_EQ(t.run("COPY /Y D:\\SRC.DAT C:\\OLD\\KEEP.DAT").out, kOne);
  ::close(writer);
  struct Want {
    const char* file;
    bool kept;
  };
  const Want wants[] = {
      {"NEW/.~kv00000000000000a1.tmp", true},  // only new files were made there
      {"OLD/.~kv00000000000000a1.tmp", false},
      {"OLD/.~kv00000000000000a2.tmp", true},  // its writer holds it
      {"OLD/.~kv00000000000000a3.tmp", true},  // not two seconds old
  };
  for (const Want& w : wants) EXPECT_EQ(t.has(fs::path("c") / w.file), w.kept) << w.file;
  EXPECT_EQ(t.get("c/OLD/KEEP.DAT"), "source");
  EXPECT_EQ(t.get("c/NEW/A.DAT"), "source");
}

// A reader polling the destination's name sees no file, then the whole file.
TEST(CopySafety, DestinationNeverAppearsHalfWritten) {
  Tree t;
  {
    SlowSource source(t.root() / "slow.fifo");
    const fs::path out = t.root() / "out", err = t.root() / "err";
    const pid_t pid = t.start({cmdtest::korvane_cmd(), "/C", "COPY /B CON C:\\DEST.DAT"}, out, err, source.path());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(source.open_when_read());
    const std::string data = random_bytes(4 << 20);
    for (std::size_t at = 0; at < data.size(); at += 256 << 10) {
      source.write(data.substr(at, 256 << 10));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_FALSE(t.has("c/DEST.DAT")) << "the destination appeared after " << at << " bytes";
    }
    source.close();
    EXPECT_EQ(Tree::wait_for(pid), 0) << cmdtest::read_file(err);
    EXPECT_EQ(t.get("c/DEST.DAT"), data);
  }
  // The same with a large regular file and a second process polling all the while.
  const std::string big = random_bytes(64 << 20);
  t.put("d/BIG.DAT", big);
  std::atomic<bool> done{false};
  std::atomic<long> partial_seen{0};
  std::thread reader([&] {
    const fs::path dest = t.c() / "BIG.DAT";
    while (!done) {
      struct stat st {};
      if (::stat(dest.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) != big.size()) ++partial_seen;
    }
  });
  const cmdtest::Result r = t.run("COPY D:\\BIG.DAT C:\\ >NUL");
  done = true;
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(partial_seen.load(), 0);
  EXPECT_TRUE(t.get("c/BIG.DAT") == big);
}

// Many files into a folder are copied side by side: each still appears
// whole or not at all, in order on the screen, with its time, and an
// interrupt or a full disk leaves only whole files.
TEST(CopySafety, ManyFilesSideBySide) {
  Tree t;
  const int kFiles = 40;
  std::string expected_out;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    t.put(std::string("d/MANY/") + name, random_bytes(static_cast<std::size_t>(1 + i) << 15) + name);
    set_mtime(t.d() / "MANY" / name, 1200000000 + i, 0);
  }
  fs::create_directories(t.c() / "OUT");
  std::atomic<bool> done{false};
  std::atomic<long> partial_seen{0};
  std::thread reader([&] {
    while (!done) {
      for (const auto& e : fs::directory_iterator(t.c() / "OUT")) {
        std::error_code ec;
        const auto got = fs::file_size(e.path(), ec);
        const auto want = fs::file_size(t.d() / "MANY" / e.path().filename(), ec);
        if (!ec && got != want) ++partial_seen;
      }
    }
  });
  const cmdtest::Result r = t.run("COPY D:\\MANY\\*.DAT C:\\OUT");
  done = true;
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(partial_seen.load(), 0);
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(t.d() / "MANY")) listed.push_back(e.path().filename().string());
  std::string want_out;
  for (const std::string& n : listed) {
    want_out += "D:\\MANY\\" + n + "\n";
    EXPECT_EQ(t.get("c/OUT/" + n), t.get("d/MANY/" + n)) << n;
    EXPECT_EQ(mtime_of(t.c() / "OUT" / n).tv_sec, mtime_of(t.d() / "MANY" / n).tv_sec) << n;
  }
  EXPECT_EQ(r.out, want_out + "       40 file(s) copied\n");

  // Interrupted: whatever is there is whole, and nothing else is.
  fs::remove_all(t.c() / "OUT");
  fs::create_directories(t.c() / "OUT");
  const pid_t pid = t.start({cmdtest::korvane_cmd(), "/C", "COPY D:\\MANY\\*.DAT C:\\OUT >NUL"}, t.root() / "o",
                            t.root() / "e");
  ASSERT_GT(pid, 0);
  poll_until([&] { return !fs::is_empty(t.c() / "OUT"); });
  ::kill(pid, SIGTERM);
  const int status = Tree::wait_for(pid);
  EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
  for (const auto& e : fs::directory_iterator(t.c() / "OUT")) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(t.get("c/OUT/" + n), t.get("d/MANY/" + n)) << n << " is not whole";
  }
}

TEST(CopySafety, ManyFilesOntoAFullDisk) {
  Tree t;
  SmallDisk disk(t.root() / "e");
  if (!disk.mounted()) GTEST_SKIP() << "a full file system needs root to mount a 1 MiB tmpfs; skipped";
  t.env["KORVANE_DRIVE_E"] = (t.root() / "e").string();
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    t.put(std::string("d/MANY/") + name, random_bytes(100000));
  }
  const cmdtest::Result r = t.run("COPY D:\\MANY\\*.DAT E:\\ >NUL");
  EXPECT_EQ(r.status, 61);
  EXPECT_EQ(r.err, "Insufficient disk space\n");
  int whole = 0;
  for (const auto& e : fs::directory_iterator(t.root() / "e")) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(t.get("e/" + n), t.get("d/MANY/" + n)) << n << " is not whole";
    ++whole;
  }
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, 40);
}

// Joining opens one source at a time: more sources than descriptors is fine.
TEST(CopySafety, JoiningManyFilesKeepsFewOpen) {
  Tree t;
  std::string all;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    t.put(std::string("d/MANY/") + name, name);
  }
  struct rlimit old {};
  ::getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit few = old;
  few.rlim_cur = 64;
  ::setrlimit(RLIMIT_NOFILE, &few);
  const cmdtest::Result r = t.run("COPY /B D:\\MANY\\*.DAT C:\\ALL.DAT /V >NUL");
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& e : fs::directory_iterator(t.d() / "MANY")) all += e.path().filename().string();
  EXPECT_EQ(t.get("c/ALL.DAT").size(), all.size());
}

}  // namespace
