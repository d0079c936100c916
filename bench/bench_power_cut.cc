// bench_power_cut: power cuts replayed under the real korvane on ext4
// without a journal, mounted with discard, and the requests counted whose
// deletion reached the disk before their copy did.
//
// The disk is a loop device whose backing file is served by this program
// over FUSE (/dev/fuse, the kernel's protocol spoken directly), so every
// write, flush and discard of the file system reaches it in order. It keeps
// the disk as a write cache would: what was written before the last flush is
// on the disk; what was written since is not yet. At a random moment of each
// round the power goes: writes from then on are lost, and of those since the
// last flush a random half reaches the disk (a cache may write back any of
// them, in any order). The disk left is checked as a restart would (e2fsck
// -fy, then mounted) against what the clients were told:
//   completed   a request that a client made durable (written, flushed, its
//               folder flushed) and that is gone from the request folder
//   lost        a completed request whose destination is missing or not
//               whole (korvane deleted it before its copy was on the disk)
//   damaged     a destination that a request replaces, holding neither its
//               earlier content nor the new one (its old blocks discarded
//               before the rename that replaced them was on the disk)
// Half the requests copy to a new name, half replace an existing file.
// Needs root (FUSE, loop devices, mount), mkfs.ext4 and e2fsck; the korvane
// binaries are those of KORVANE_BIN_DIR (default: build/bench/bin beside this
// program's folder). KORVANE_CUT_ROUNDS (default 10) rounds.
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kDiskSize = 256u << 20;
constexpr int kSources = 200;
constexpr std::size_t kFileSize = 48 * 1024;
constexpr int kOutstanding = 4;  // requests a client keeps waiting at once

// --- The disk ----------------------------------------------------------------------

struct Write {
  std::uint64_t at;
  std::string data;
};

class Disk {
 public:
  Disk() : live_(kDiskSize, '\0'), durable_(kDiskSize, '\0') {}

  void write(std::uint64_t at, const char* data, std::size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    n = clip(at, n);
    std::memcpy(live_.data() + at, data, n);
    if (!cut_) pending_.push_back({at, std::string(data, n)});
  }
  void zero(std::uint64_t at, std::size_t n) {
    const std::string zeros(clip(at, n), '\0');
    write(at, zeros.data(), zeros.size());
  }
  void read(std::uint64_t at, char* into, std::size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    n = clip(at, n);
    std::memcpy(into, live_.data() + at, n);
  }
  void flush() {
    std::lock_guard<std::mutex> hold(lock_);
    if (cut_) return;
    for (const Write& w : pending_) std::memcpy(durable_.data() + w.at, w.data.data(), w.data.size());
    pending_.clear();
  }
  // The power goes: what reaches the disk is what was flushed and a random
  // half of what was written since.
  void cut(std::mt19937_64& rng) {
    std::lock_guard<std::mutex> hold(lock_);
    cut_ = true;
    for (const Write& w : pending_)
      if (rng() & 1) std::memcpy(durable_.data() + w.at, w.data.data(), w.data.size());
    pending_.clear();
  }
  const std::string& left() const { return durable_; }
  bool is_cut() {
    std::lock_guard<std::mutex> hold(lock_);
    return cut_;
  }

 private:
  std::size_t clip(std::uint64_t at, std::size_t n) const { return at >= kDiskSize ? 0 : std::min<std::uint64_t>(n, kDiskSize - at); }

  std::mutex lock_;
  std::string live_, durable_;
  std::vector<Write> pending_;
  bool cut_ = false;
};

// --- FUSE: one file, disk.img, in the root ----------------------------------------

constexpr std::uint64_t kRootNode = 1, kFileNode = 2;

class Server {
 public:
  Server(Disk& disk, const fs::path& at) : disk_(disk), at_(at) {
    fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (mount("korvane-disk", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    umount2(at_.c_str(), MNT_DETACH);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool up() const { return fd_ >= 0; }

 private:
  void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t n = 0) {
    fuse_out_header h{static_cast<std::uint32_t>(sizeof h + (error ? 0 : n)), -error, unique};
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    if (!error && n) out.append(static_cast<const char*>(body), n);
    (void)!::write(fd_, out.data(), out.size());
  }

  static fuse_attr attr_of(std::uint64_t node) {
    fuse_attr a{};
    a.ino = node;
    a.mode = node == kRootNode ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    a.nlink = node == kRootNode ? 2 : 1;
    a.size = node == kRootNode ? 0 : kDiskSize;
    a.blocks = a.size / 512;
    a.blksize = 4096;
    return a;
  }

  void serve() {
    std::vector<char> buf(4u << 20);
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
      const auto* in = reinterpret_cast<const fuse_in_header*>(buf.data());
      handle(*in, buf.data() + sizeof *in);
    }
  }

  void handle(const fuse_in_header& in, const char* arg) {
    switch (in.opcode) {
      case FUSE_INIT: {
        const auto* i = reinterpret_cast<const fuse_init_in*>(arg);
        fuse_init_out o{};
        o.major = FUSE_KERNEL_VERSION;
        o.minor = std::min<std::uint32_t>(i->minor, FUSE_KERNEL_MINOR_VERSION);
        o.max_readahead = i->max_readahead;
        o.flags = i->flags & FUSE_MAX_PAGES;
        o.max_write = 1u << 20;
        o.max_pages = 256;
        o.max_background = 16;
        o.congestion_threshold = 12;
        return reply(in.unique, 0, &o, sizeof o);
      }
      case FUSE_LOOKUP: {
        if (in.nodeid != kRootNode || std::strcmp(arg, "disk.img") != 0) return reply(in.unique, ENOENT);
        fuse_entry_out e{};
        e.nodeid = kFileNode;
        e.attr = attr_of(kFileNode);
        e.entry_valid = e.attr_valid = 3600;
        return reply(in.unique, 0, &e, sizeof e);
      }
      case FUSE_GETATTR: {
        fuse_attr_out a{};
        a.attr = attr_of(in.nodeid);
        a.attr_valid = 3600;
        return reply(in.unique, 0, &a, sizeof a);
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out o{};
        o.open_flags = in.opcode == FUSE_OPEN ? FOPEN_DIRECT_IO : 0;
        return reply(in.unique, 0, &o, sizeof o);
      }
      case FUSE_READ: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(arg);
        std::string data(r->size, '\0');
        disk_.read(r->offset, data.data(), data.size());
        return reply(in.unique, 0, data.data(), data.size());
      }
      case FUSE_WRITE: {
        const auto* w = reinterpret_cast<const fuse_write_in*>(arg);
        disk_.write(w->offset, arg + sizeof *w, w->size);
        fuse_write_out o{};
        o.size = w->size;
        return reply(in.unique, 0, &o, sizeof o);
      }
      case FUSE_FALLOCATE: {
        // A discard of the loop device: its blocks read as zeroes from now on.
        const auto* f = reinterpret_cast<const fuse_fallocate_in*>(arg);
        if (f->mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) disk_.zero(f->offset, f->length);
        return reply(in.unique, 0);
      }
      case FUSE_FSYNC:
        disk_.flush();
        return reply(in.unique, 0);
      case FUSE_FLUSH:
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_READDIR:
        return reply(in.unique, 0);
      case FUSE_STATFS: {
        fuse_statfs_out s{};
        s.st.bsize = s.st.frsize = 4096;
        s.st.namelen = 255;
        return reply(in.unique, 0, &s, sizeof s);
      }
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;
      default:
        return reply(in.unique, ENOSYS);
    }
  }

  Disk& disk_;
  fs::path at_;
  int fd_ = -1;
  std::thread thread_;
};

// --- The round ---------------------------------------------------------------------

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string content(int seed, int i) {
  std::string s(kFileSize, '\0');
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>('a' + (k * 7 + i * 13 + seed) % 26);
  return s;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_durably(const fs::path& p, const std::string& data) {
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, data.data(), data.size());
  fsync(fd);
  close(fd);
}

void sync_folder(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

char name_buf[32];
const char* request_name(int i) {
  std::snprintf(name_buf, sizeof name_buf, "LAN%05d.REQ", i);
  return name_buf;
}
// Even requests copy to a new name, odd ones replace O<n>.DAT.
std::string destination_of(int i) {
  char n[16];
  std::snprintf(n, sizeof n, i % 2 == 0 ? "N%05d.DAT" : "O%05d.DAT", i);
  return n;
}

struct Counts {
  int completed = 0, lost = 0, damaged = 0, kept = 0, fsck_fixed = 0;
};

void kill_tree(pid_t pid) {
  const std::string kids = read_all("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  kill(pid, SIGKILL);
  for (std::size_t at = 0; at < kids.size();) {
    const std::size_t end = kids.find(' ', at);
    const std::string one = kids.substr(at, end - at);
    if (!one.empty()) kill(std::stoi(one), SIGKILL);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  waitpid(pid, nullptr, 0);
}

// One round; false when the set-up failed.
bool round_of(const fs::path& work, const fs::path& bin, std::mt19937_64& rng, Counts& total) {
  const fs::path fuse_at = work / "fuse", mnt = work / "mnt", check = work / "check", left = work / "left.img";
  fs::create_directories(fuse_at);
  fs::create_directories(mnt);
  fs::create_directories(check);
  Disk disk;
  Server server(disk, fuse_at);
  if (!server.up()) return false;
  const std::string loop = output_of("losetup --find --show " + (fuse_at / "disk.img").string());
  if (loop.rfind("/dev/loop", 0) != 0) return false;
  bool ok = shell("mkfs.ext4 -q -F -b 4096 -O ^has_journal -E nodiscard " + loop) == 0 &&
            shell("mount -o discard " + loop + " " + mnt.string()) == 0;
  if (!ok) {
    shell("losetup -d " + loop);
    return false;
  }
  const fs::path c = mnt / "c", d = mnt / "d";
  for (const char* f : {"REQ", "OUT", "TMP"}) fs::create_directories(c / f);
  fs::create_directories(d / "SRC");
  std::ofstream(c / "KORVANE.CFG") << "REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\n";
  for (int i = 0; i < kSources; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "S%05d.DAT", i);
    std::ofstream(d / "SRC" / n, std::ios::binary) << content(1, i);
  }
  constexpr int kMostRequests = 2000;
  for (int i = 1; i < kMostRequests; i += 2) std::ofstream(c / "OUT" / destination_of(i), std::ios::binary) << content(2, i);
  sync();
  disk.flush();

  const pid_t korvane = fork();
  if (korvane == 0) {
    setenv("KORVANE_DRIVE_D", d.c_str(), 1);
    if (chdir(c.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl((bin / "korvane").c_str(), "korvane", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(1s);
  // The client: each request written and flushed, then moved in and its
  // folder flushed; only then is it counted as made.
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread client([&] {
    for (int i = 1; i < kMostRequests && !stop; ++i) {
      for (;;) {
        int waiting = 0;
        for (const auto& e : fs::directory_iterator(c / "REQ")) waiting += e.path().extension() == ".REQ";
        if (waiting < kOutstanding || stop) break;
        std::this_thread::sleep_for(2ms);
      }
      if (stop) break;
      char line[96];
      std::snprintf(line, sizeof line, "COPY D:\\SRC\\S%05d.DAT C:\\OUT\\%s\r\n", i % kSources,
                    destination_of(i).c_str());
      write_durably(c / "TMP" / request_name(i), line);
      fs::rename(c / "TMP" / request_name(i), c / "REQ" / request_name(i));
      sync_folder(c / "REQ");
      sync_folder(c / "TMP");
      // Counted only when its flushes came before the cut.
      if (!disk.is_cut()) made = i;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 + rng() % 5000));
  disk.cut(rng);
  stop = true;
  client.join();
  const int told = made;  // requests the client was told are there
  kill_tree(korvane);
  umount2(mnt.c_str(), MNT_DETACH);
  shell("losetup -d " + loop);

  {
    std::ofstream(left, std::ios::binary) << disk.left();
  }
  const int fsck = shell("e2fsck -fy " + left.string());
  if (fsck != 0) ++total.fsck_fixed;
  if (shell("mount -o ro,loop " + left.string() + " " + check.string()) != 0) return false;
  const fs::path cc = check / "c";
  for (int i = 1; i <= told; ++i) {
    const bool kept = fs::exists(cc / "REQ" / request_name(i));
    const std::string got = read_all(cc / "OUT" / destination_of(i));
    const std::string wanted = content(1, i % kSources);
    if (kept) {
      ++total.kept;
      if (i % 2 == 1 && got != wanted && got != content(2, i)) ++total.damaged;
      continue;
    }
    ++total.completed;
    if (got != wanted) ++total.lost;
  }
  umount2(check.c_str(), 0);
  fs::remove(left);
  return true;
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::printf("bench_power_cut: skipped: needs root (FUSE, loop devices, mount)\n");
    return 0;
  }
  const char* rounds_env = std::getenv("KORVANE_CUT_ROUNDS");
  const int rounds = rounds_env && *rounds_env ? std::atoi(rounds_env) : 10;
  const char* bin_env = std::getenv("KORVANE_BIN_DIR");
  const fs::path bin = bin_env && *bin_env ? fs::path(bin_env) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
  if (!fs::exists(bin / "korvane")) {
    std::fprintf(stderr, "bench_power_cut: no korvane in %s (set KORVANE_BIN_DIR)\n", bin.c_str());
    return 1;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-cut-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;
  std::mt19937_64 rng(std::random_device{}());
  Counts total;
  int done = 0;
  for (int r = 0; r < rounds; ++r) {
    if (!round_of(work, bin, rng, total)) {
      std::fprintf(stderr, "bench_power_cut: round %d could not be set up (FUSE, loop, mkfs.ext4 or mount)\n", r + 1);
      if (r == 0) {
        // A machine without them cannot replay a power cut: nothing to measure.
        fs::remove_all(work);
        std::printf("bench_power_cut: skipped: no FUSE, loop device, mkfs.ext4 or mount here\n");
        return 0;
      }
      break;
    }
    ++done;
  }
  fs::remove_all(work);
  std::printf("power cuts on ext4 without a journal, mounted with discard (%d rounds, korvane of %s):\n", done,
              bin.c_str());
  std::printf("  requests completed (gone from the request folder after the cut)  %6d\n", total.completed);
  std::printf("  of them without their copy whole on the disk                      %6d\n", total.lost);
  std::printf("  requests kept (to be carried out again)                           %6d\n", total.kept);
  std::printf("  files being replaced found neither old nor new                    %6d\n", total.damaged);
  std::printf("  rounds whose disk e2fsck had to mend                              %6d\n", total.fsck_fixed);
  return done == rounds ? 0 : 1;
}
