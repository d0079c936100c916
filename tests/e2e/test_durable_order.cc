// The order of a request's system calls, seen by strace: the real korvane
// (as a service) carries out one request whose lines make new destinations
// (a COPY, a join, the output of a command redirected with > in a batch the
// request calls) and replace an earlier file. For each destination the data
// is flushed (fdatasync or fsync of its own descriptor) after its last write
// and before the link or rename that gives it its name; a file named by a
// link is flushed again after it (its inode, with the link count the name
// gave it: ext4 without a journal writes that back at its own pace); a file
// replaced by a rename is held open until the folder is flushed after that;
// and the request file is deleted only after all of it. A MOVE across file
// systems flushes the copy and its folder before the source goes, and the
// source's folder after. A power cut at any moment then leaves either the
// request (to be carried out again) or every destination whole on the disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_proc.h"
#include "support/reliab_site.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One completed system call of the trace, in the order strace saw them end.
struct Call {
  std::size_t at = 0;  // its place in the trace
  int pid = 0;
  std::string name;
  std::string args;  // as strace shows them, descriptors decorated with -y
  long result = -1;
  std::string result_path;  // the path strace shows for a descriptor returned
};

// Splits the trace into calls; a call that another process interrupted
// ("<unfinished ...>" then "<... name resumed>") is put together again and
// takes the place where it ended.
std::vector<Call> parse_trace(const std::string& text) {
  static const std::regex line_re(R"(^(\d+) +[0-9:.]+ +(.*)$)");
  static const std::regex call_re(R"(^([a-z0-9_]+)\((.*)\) += (-?\d+)(<([^>]*)>)?.*$)");
  static const std::regex resumed_re(R"(^<\.\.\. ([a-z0-9_]+) resumed>(.*)$)");
  std::map<int, std::string> unfinished;
  std::vector<Call> calls;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) continue;
    const int pid = std::stoi(m[1]);
    std::string body = m[2];
    const std::string kUnfinished = " <unfinished ...>";
    if (body.size() > kUnfinished.size() && body.compare(body.size() - kUnfinished.size(), kUnfinished.size(), kUnfinished) == 0) {
      unfinished[pid] = body.substr(0, body.size() - kUnfinished.size());
      continue;
    }
    std::smatch r;
    if (std::regex_match(body, r, resumed_re)) {
      body = unfinished[pid] + std::string(r[2]);
      unfinished.erase(pid);
    }
    std::smatch c;
    if (!std::regex_match(body, c, call_re)) continue;  // signals, exits, calls without a result
    calls.push_back({calls.size(), pid, c[1], c[2], std::stol(c[3]), c[5]});
  }
  return calls;
}

// The descriptor numbers and paths of the arguments: "5</a/b>" gives {5, "/a/b"}.
struct FdArg {
  int fd;
  std::string path;
};
std::vector<FdArg> fd_args(const std::string& args) {
  static const std::regex fd_re(R"((\d+|AT_FDCWD)<([^>]*)>)");
  std::vector<FdArg> out;
  for (auto it = std::sregex_iterator(args.begin(), args.end(), fd_re); it != std::sregex_iterator(); ++it) {
    const std::string n = (*it)[1];
    out.push_back({n == "AT_FDCWD" ? -100 : std::stoi(n), (*it)[2]});
  }
  return out;
}

// The quoted strings of the arguments, in order.
std::vector<std::string> string_args(const std::string& args) {
  static const std::regex str_re(R"xx("([^"]*)")xx");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(args.begin(), args.end(), str_re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

bool is_open(const Call& c) { return c.name == "openat" || c.name == "openat2" || c.name == "open"; }
bool is_sync(const Call& c) { return c.name == "fdatasync" || c.name == "fsync"; }
bool is_data_write(const Call& c) {
  return c.name == "write" || c.name == "pwrite64" || c.name == "copy_file_range" || c.name == "sendfile" ||
         c.name == "writev" || c.name == "ftruncate";
}
// The descriptor a call writes to: the first of write's, the second of
// copy_file_range's and sendfile's.
std::optional<int> written_fd(const Call& c) {
  const std::vector<FdArg> fds = fd_args(c.args);
  const std::size_t i = c.name == "copy_file_range" || c.name == "sendfile" ? 1 : 0;
  if (fds.size() <= i) return std::nullopt;
  return fds[i].fd;
}

// What the trace says of one destination's way to its name.
struct Life {
  std::optional<std::size_t> opened;       // the open that made its data descriptor
  std::optional<std::size_t> last_write;   // the last write into that descriptor
  std::optional<std::size_t> data_sync;    // the flush of that descriptor
  std::optional<std::size_t> named;        // the link or rename to its name
  std::optional<std::size_t> inode_sync;   // the flush of that descriptor after its link
  std::optional<std::size_t> folder_sync;  // the flush of its folder after that
  std::optional<std::size_t> old_held;     // a rename's: the open that holds the file replaced
  std::optional<std::size_t> old_let_go;   // the close of that descriptor
  std::string how;                         // the naming call, for messages
};

class DurableOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    const std::optional<fs::path> strace = svc::find_program("strace");
    if (!strace) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it); order not tested";
    strace_ = *strace;
    root_ = fs::canonical(svc::make_temp_dir("durable"));
    svc::Spawn probe_run;
    probe_run.argv = {strace_.string(), "-f", "-o", "/dev/null", "/bin/true"};
    const svc::Ran probe = svc::run(probe_run, root_, milliseconds(10000));
    if (!svc::exited_zero(probe.status))
      GTEST_SKIP() << "strace cannot trace here (ptrace refused?): " << probe.output;
    c_ = root_ / "c";
    d_ = root_ / "d";
    fs::create_directories(c_ / "REQ");
    fs::create_directories(c_ / "OUT");
    fs::create_directories(d_ / "FILES");
    svc::write_file(c_ / "KORVANE.CFG", svc::dos_lines({"REQUEST-DIR C:\\REQ", "VALID-DRIVES D"}));
  }
  void TearDown() override {
    if (korvane_ > 0) kill(korvane_, SIGKILL);
    svc::stop(strace_pid_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // korvane under strace, as a service; its pid once strace has started it.
  void start(const fs::path& trace) {
    svc::Spawn s;
    s.argv = {strace_.string(), "-f", "-tt", "-y", "-s", "32",
              "-e", "trace=open,openat,openat2,fdatasync,fsync,linkat,renameat,renameat2,unlinkat,unlink,"
                    "write,pwrite64,writev,copy_file_range,sendfile,ftruncate,close,sync_file_range",
              "-o", trace.string(), (svc::bin_dir() / "korvane").string()};
    s.cwd = c_;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The leak check of a sanitized build refuses to run under a tracer.
    s.env = {{"KORVANE_DRIVE_D", d_.string()},
             {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}};
    s.stdout_path = root_ / "stdout.txt";
    strace_pid_ = svc::spawn(s);
    ASSERT_GT(strace_pid_, 0);
    ASSERT_TRUE(svc::wait_until(
        [&] {
          const std::vector<pid_t> kids = reliab::children_of(strace_pid_);
          if (kids.empty()) return false;
          korvane_ = kids.front();
          return true;
        },
        milliseconds(10000)))
        << "strace started no korvane";
  }

  // Ends korvane (SIGTERM: at its next poll) and waits for strace to end with it.
  void stop() {
    kill(korvane_, SIGTERM);
    ASSERT_TRUE(svc::wait_exit(strace_pid_, milliseconds(15000))) << "korvane did not end after SIGTERM";
    korvane_ = -1;
    strace_pid_ = -1;
  }

  fs::path strace_, root_, c_, d_;
  pid_t strace_pid_ = -1;
  pid_t korvane_ = -1;
};

// Follows destination `name` of folder `folder` (canonical) through the trace.
Life life_of(const std::vector<Call>& calls, const std::string& folder, const std::string& name) {
  Life life;
  int pid = 0;
  int data_fd = -1;
  std::string temp;  // the name renamed onto the destination, when one was
  for (const Call& c : calls) {
    if (c.result != 0) continue;
    const std::vector<FdArg> fds = fd_args(c.args);
    const std::vector<std::string> strs = string_args(c.args);
    if (c.name == "linkat" && fds.size() == 2 && strs.size() == 2 && fds[1].path == folder && strs[1] == name) {
      // linkat(fd, "", dir, name, AT_EMPTY_PATH), or through /proc/self/fd/<fd>.
      if (strs[0].empty()) data_fd = fds[0].fd;
      else if (strs[0].rfind("/proc/self/fd/", 0) == 0) data_fd = std::stoi(strs[0].substr(14));
      life.named = c.at;
      life.how = c.name + "(" + c.args + ")";
      pid = c.pid;
      break;
    }
    if ((c.name == "renameat" || c.name == "renameat2") && fds.size() == 2 && strs.size() == 2 &&
        fds[1].path == folder && strs[1] == name) {
      temp = strs[0];
      life.named = c.at;
      life.how = c.name + "(" + c.args + ")";
      pid = c.pid;
      break;
    }
  }
  if (!life.named) return life;
  // The descriptor of the data: for a rename, the one the temporary name was
  // opened as (the last such open before the rename).
  for (const Call& c : calls) {
    if (c.at >= *life.named) break;
    if (c.pid != pid || !is_open(c) || c.result < 0) continue;
    const std::vector<FdArg> fds = fd_args(c.args);
    const std::vector<std::string> strs = string_args(c.args);
    const bool in_folder = !fds.empty() && fds[0].path == folder;
    if (!temp.empty() && in_folder && !strs.empty() && strs[0] == temp) {
      data_fd = static_cast<int>(c.result);
      life.opened = c.at;
    } else if (temp.empty() && c.result == data_fd) {
      life.opened = c.at;
    }
  }
  if (!life.opened) return life;
  // A rename's file replaced: the last open of the name itself before it.
  int old_fd = -1;
  for (const Call& c : calls) {
    if (c.at >= *life.named) break;
    const std::vector<FdArg> fds = fd_args(c.args);
    const std::vector<std::string> strs = string_args(c.args);
    if (!temp.empty() && c.pid == pid && is_open(c) && c.result >= 0 && !fds.empty() && fds[0].path == folder &&
        !strs.empty() && strs[0] == name && c.args.find("O_PATH") != std::string::npos) {
      old_fd = static_cast<int>(c.result);
      life.old_held = c.at;
    }
  }
  bool data_open = true;  // the data descriptor is still this file's
  for (const Call& c : calls) {
    if (c.pid != pid || c.at <= *life.opened) continue;
    const std::vector<FdArg> fds = fd_args(c.args);
    const bool on_data = data_open && !fds.empty() && fds[0].fd == data_fd;
    if (c.at < *life.named) {
      if (is_data_write(c) && written_fd(c) == data_fd) life.last_write = c.at;
      if (is_sync(c) && c.result == 0 && on_data) life.data_sync = c.at;
      continue;
    }
    if (!life.inode_sync && is_sync(c) && c.result == 0 && on_data) life.inode_sync = c.at;
    if (c.name == "close" && on_data) data_open = false;
    if (!life.folder_sync && is_sync(c) && c.result == 0 && !fds.empty() && fds[0].path == folder)
      life.folder_sync = c.at;
    if (old_fd >= 0 && !life.old_let_go && c.name == "close" && !fds.empty() && fds[0].fd == old_fd)
      life.old_let_go = c.at;
  }
  return life;
}

// The order every destination must show: data, flush, name, (for a link)
// the inode's flush, the folder's flush, (for a rename) the file replaced let
// go only then, and all of it before `until` (the request's deletion, or the
// removal of a MOVE's source).
void expect_durable(const Life& life, const std::string& name, std::size_t until) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(life.named) << "no link or rename gives " << name << " its name";
  ASSERT_TRUE(life.opened) << "the descriptor of the data is not in the trace: " << life.how;
  ASSERT_TRUE(life.last_write) << "no write into the data descriptor before " << life.how;
  ASSERT_TRUE(life.data_sync) << "no fdatasync/fsync of the data before " << life.how;
  EXPECT_LT(*life.last_write, *life.data_sync) << "data written after its flush";
  EXPECT_LT(*life.data_sync, *life.named);
  ASSERT_TRUE(life.folder_sync) << "no fsync of the folder after " << life.how;
  EXPECT_LT(*life.named, *life.folder_sync);
  EXPECT_LT(*life.folder_sync, until) << "gone before the folder was flushed";
  if (life.how.find("linkat") != std::string::npos) {
    ASSERT_TRUE(life.inode_sync) << "the file is not flushed again once it has its name: " << life.how;
    EXPECT_LT(*life.inode_sync, *life.folder_sync);
    return;
  }
  ASSERT_TRUE(life.old_held) << "the file replaced is not held across " << life.how;
  ASSERT_TRUE(life.old_let_go) << "the file replaced is never let go";
  EXPECT_LT(*life.folder_sync, *life.old_let_go) << "the file replaced was let go before the rename was on the disk";
}

// The run record `path` was last written before `until` (in any process) and
// its disk had that word before `until`: a wait for its write (sync_file_range
// with SYNC_FILE_RANGE_WAIT_AFTER) or a flush of it came between.
void expect_record_on_disk(const std::vector<Call>& calls, const std::string& path, std::size_t until) {
  std::optional<std::size_t> written, waited;
  for (const Call& c : calls) {
    if (c.at >= until) break;
    const std::vector<FdArg> fds = fd_args(c.args);
    if (c.result < 0 || fds.empty() || fds[0].path != path) continue;
    if (c.name == "pwrite64") written = c.at;
    const bool waits = is_sync(c) || (c.name == "sync_file_range" && c.args.find("WAIT_AFTER") != std::string::npos);
    if (written && waits) waited = c.at;
  }
  ASSERT_TRUE(written) << "no word of the run record before the request's deletion";
  ASSERT_TRUE(waited && *waited > *written) << "the request went before the disk had the record's last word";
}

// The deletion of request `name` of folder `folder` in the trace.
std::optional<std::size_t> deletion_of(const std::vector<Call>& calls, const std::string& folder,
                                       const std::string& name) {
  std::optional<std::size_t> gone;
  for (const Call& c : calls) {
    if (c.result != 0 || (c.name != "unlinkat" && c.name != "unlink")) continue;
    const std::vector<FdArg> fds = fd_args(c.args);
    const std::vector<std::string> strs = string_args(c.args);
    const bool by_folder =
        c.name == "unlinkat" && !fds.empty() && fds[0].path == folder && !strs.empty() && strs[0] == name;
    const bool by_path = !strs.empty() && strs[0] == folder + "/" + name;
    if (by_folder || by_path) gone = c.at;
  }
  return gone;
}

TEST_F(DurableOrder, DataThenNameThenFolderThenTheRequestGoes) {
  const std::string fresh(300000, 'n'), replacing(200000, 'r');
  svc::write_file(d_ / "FILES" / "NEW.DAT", fresh);
  svc::write_file(d_ / "FILES" / "OLD.DAT", replacing);
  svc::write_file(c_ / "OUT" / "OLD.DAT", "the earlier file");
  // A request line may not redirect; a batch it calls may.
  svc::write_file(c_ / "JOBS" / "TYPE.BAT", svc::dos_lines({"@ECHO OFF", "TYPE D:\\FILES\\NEW.DAT > C:\\OUT\\TYPED.TXT"}));
  const fs::path trace = root_ / "trace.txt";
  const fs::path request = c_ / "REQ" / "LAN00001.REQ";
  svc::put_file(request, svc::dos_lines({"COPY D:\\FILES\\NEW.DAT C:\\OUT\\NEW.DAT",
                                         "COPY D:\\FILES\\OLD.DAT C:\\OUT\\OLD.DAT",
                                         "COPY D:\\FILES\\NEW.DAT+D:\\FILES\\OLD.DAT C:\\OUT\\JOIN.DAT /B",
                                         "CALL C:\\JOBS\\TYPE.BAT"}));
  start(trace);
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(request); }, milliseconds(20000)))
      << "the request was not carried out: " << svc::read_file(root_ / "stdout.txt");
  stop();
  EXPECT_TRUE(svc::read_file(c_ / "OUT" / "NEW.DAT") == fresh);
  EXPECT_TRUE(svc::read_file(c_ / "OUT" / "OLD.DAT") == replacing);
  EXPECT_TRUE(svc::read_file(c_ / "OUT" / "JOIN.DAT") == fresh + replacing);
  EXPECT_TRUE(svc::read_file(c_ / "OUT" / "TYPED.TXT") == fresh);

  const std::string text = svc::read_file(trace);
  const std::vector<Call> calls = parse_trace(text);
  ASSERT_FALSE(calls.empty()) << text.substr(0, 2000);
  const std::string out = (c_ / "OUT").string();
  const std::string req = (c_ / "REQ").string();

  const std::optional<std::size_t> request_gone = deletion_of(calls, req, "LAN00001.REQ");
  ASSERT_TRUE(request_gone) << "no deletion of the request in the trace";
  for (const std::string name : {"NEW.DAT", "OLD.DAT", "JOIN.DAT", "TYPED.TXT"})
    expect_durable(life_of(calls, out, name), name, *request_gone);
  expect_record_on_disk(calls, req + "/LAN00001.BAT.run", *request_gone);
  // The new files were made unnamed and linked; the replacement renamed over
  // the earlier file: none was ever written under its name.
  for (const std::string name : {"NEW.DAT", "JOIN.DAT", "TYPED.TXT"})
    EXPECT_NE(life_of(calls, out, name).how.find("linkat"), std::string::npos) << name;
  EXPECT_NE(life_of(calls, out, "OLD.DAT").how.find("rename"), std::string::npos);
}

// A MOVE from another file system (a small tmpfs the test mounts on C:, so it
// needs root): the copy is named and flushed with its folder before its
// source is removed, the source's folder is flushed after, and the request
// goes last.
TEST_F(DurableOrder, MoveAcrossFileSystemsFlushesTheCopyBeforeTheSourceGoes) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; not tested";
  const fs::path other = c_ / "OTHER";
  fs::create_directories(other);
  if (mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path at;
    ~Unmount() {
      if (umount(at.c_str()) != 0) umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{other};
  const std::string moved(100000, 'm');
  svc::write_file(other / "MOVED.DAT", moved);
  const fs::path trace = root_ / "trace.txt";
  const fs::path request = c_ / "REQ" / "LAN00001.REQ";
  svc::put_file(request, svc::dos_lines({"MOVE C:\\OTHER\\MOVED.DAT C:\\OUT\\MOVED.DAT"}));
  start(trace);
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(request); }, milliseconds(20000)))
      << "the request was not carried out: " << svc::read_file(root_ / "stdout.txt");
  stop();
  EXPECT_TRUE(svc::read_file(c_ / "OUT" / "MOVED.DAT") == moved);
  EXPECT_FALSE(fs::exists(other / "MOVED.DAT"));

  const std::vector<Call> calls = parse_trace(svc::read_file(trace));
  const std::optional<std::size_t> request_gone = deletion_of(calls, (c_ / "REQ").string(), "LAN00001.REQ");
  const std::optional<std::size_t> source_gone = deletion_of(calls, other.string(), "MOVED.DAT");
  ASSERT_TRUE(request_gone && source_gone) << "no deletion of the request or of the source in the trace";
  const Life life = life_of(calls, (c_ / "OUT").string(), "MOVED.DAT");
  expect_durable(life, "MOVED.DAT", *source_gone);
  std::optional<std::size_t> source_folder_sync;
  for (const Call& c : calls) {
    const std::vector<FdArg> fds = fd_args(c.args);
    if (c.at > *source_gone && is_sync(c) && c.result == 0 && !fds.empty() && fds[0].path == other.string()) {
      source_folder_sync = c.at;
      break;
    }
  }
  ASSERT_TRUE(source_folder_sync) << "the source's folder is not flushed after its removal";
  EXPECT_LT(*source_folder_sync, *request_gone);
}

// A backlog of requests, each carried out by an interpreter held in reserve
// (a copy of the one before it): each copy's data is flushed before its name
// and its folder after, and each request is deleted only after that, as for
// the request above.
TEST_F(DurableOrder, EachRequestOfABacklogGoesAfterItsCopysFolderWasFlushed) {
  constexpr int kRequests = 24;
  svc::write_file(d_ / "FILES" / "SMALL.DAT", std::string(5000, 's'));
  fs::create_directories(c_ / "NEXT");
  auto name_of = [](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "LAN%05d", i);
    return std::string(name);
  };
  for (int i = 1; i <= kRequests; ++i)
    svc::put_file(c_ / "NEXT" / (name_of(i) + ".REQ"),
                  svc::dos_lines({"COPY D:\\FILES\\SMALL.DAT C:\\OUT\\F" + std::to_string(i) + ".DAT"}));
  const fs::path trace = root_ / "trace.txt";
  start(trace);
  // The interpreter is waiting by now; the backlog comes at once.
  std::this_thread::sleep_for(milliseconds(1000));
  for (int i = 1; i <= kRequests; ++i)
    fs::rename(c_ / "NEXT" / (name_of(i) + ".REQ"), c_ / "REQ" / (name_of(i) + ".REQ"));
  ASSERT_TRUE(svc::wait_until([&] { return fs::is_empty(c_ / "REQ"); }, milliseconds(60000)))
      << "the backlog was not carried out: " << svc::read_file(root_ / "stdout.txt");
  stop();

  const std::vector<Call> calls = parse_trace(svc::read_file(trace));
  const std::string out = (c_ / "OUT").string();
  const std::string req = (c_ / "REQ").string();
  for (int i = 1; i <= kRequests; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "F" + std::to_string(i) + ".DAT";
    EXPECT_EQ(svc::read_file(c_ / "OUT" / name), std::string(5000, 's'));
    const Life life = life_of(calls, out, name);
    const std::optional<std::size_t> gone = deletion_of(calls, req, name_of(i) + ".REQ");
    ASSERT_TRUE(gone) << "no deletion of request " << i;
    expect_durable(life, name, *gone);
  }
}

}  // namespace
