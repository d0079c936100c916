// cmd_fixture.h: a real folder tree on two mapped drives and a way to run
// the real korvane-cmd binary against it.
//
// Tree makes a temporary folder with c/ and d/ (drive C: and D:), writes and
// reads files in it and removes it at the end. run() starts korvane-cmd from
// KORVANE_BIN_DIR with KORVANE_DRIVE_C/D set (and any extra variables), in
// the C folder (or another), with stdin from a file or /dev/null, and returns
// its exit status and what it wrote on stdout and stderr.
//
// SmallDisk mounts a small tmpfs on a folder of the tree (root only), for
// the full-disk cases, and removes it at the end.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cmdtest {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string korvane_cmd() {
  const char* dir = std::getenv("KORVANE_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/korvane-cmd";
}

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class Tree {
 public:
  Tree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-cmd-test.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    root_ = ::mkdtemp(buf.data());
    fs::create_directories(c());
    fs::create_directories(d());
  }
  ~Tree() {
    std::error_code ec;
    // Files made read-only by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path c() const { return root_ / "c"; }
  fs::path d() const { return root_ / "d"; }

  void put(const fs::path& rel, const std::string& data) const { write_file(root_ / rel, data); }
  std::string get(const fs::path& rel) const { return read_file(root_ / rel); }
  bool has(const fs::path& rel) const { return fs::exists(fs::symlink_status(root_ / rel)); }

  // Extra environment for the child (name -> value; an empty value removes it).
  std::map<std::string, std::string> env;
  fs::path cwd;  // empty: the C folder

  // korvane-cmd /C <command_line>, with `stdin_data` on its standard input.
  Result run(const std::string& command_line, const std::string& stdin_data = {}) const {
    return run_args({korvane_cmd(), "/C", command_line}, stdin_data);
  }

  Result run_args(const std::vector<std::string>& args, const std::string& stdin_data = {}) const {
    const fs::path io = root_ / "io";
    fs::create_directories(io);
    const fs::path in = io / "in", out = io / "out", err = io / "err";
    write_file(in, stdin_data);
    Result r;
    const pid_t pid = start(args, out, err, in);
    if (pid < 0) return r;
    r.status = wait_for(pid);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  // The environment the child gets: ours, the drives, then `env`.
  std::vector<std::string> child_env() const {
    std::map<std::string, std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string s = *p;
      auto eq = s.find('=');
      if (eq != std::string::npos) e[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (auto it = e.begin(); it != e.end();) {
      if (it->first.rfind("KORVANE_DRIVE_", 0) == 0 || it->first == "COPYCMD") it = e.erase(it);
      else ++it;
    }
    e["KORVANE_DRIVE_C"] = c().string();
    e["KORVANE_DRIVE_D"] = d().string();
    for (const auto& [k, v] : env) {
      if (v.empty()) e.erase(k);
      else e[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : e) out.push_back(k + "=" + v);
    return out;
  }

  // Starts korvane-cmd without waiting; its stdout and stderr go to files.
  pid_t start(const std::vector<std::string>& args, const fs::path& out_file, const fs::path& err_file,
              const fs::path& in_file = "/dev/null") const {
    std::vector<std::string> envs = child_env();
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const fs::path dir = cwd.empty() ? c() : cwd;
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  static int wait_for(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
  }

 private:
  fs::path root_;
};

// A tmpfs of `size` (1 MiB unless told) mounted on `where`; mounted() is
// false when that is refused (not root, or no mounts allowed here).
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where, const std::string& size = "1m") : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", where_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// What a case expects of one file of the tree after its run.
struct FileCheck {
  const char* path;                 // below the tree's root
  std::optional<std::string> data;  // nullopt: must not exist
};

// Checks each file of `files` in `t`, naming `label` in a failure.
inline void expect_files(const Tree& t, const std::vector<FileCheck>& files, const std::string& label) {
  for (const FileCheck& f : files) {
    if (!f.data) {
      EXPECT_FALSE(t.has(f.path)) << label << ": " << f.path << " should not exist";
      continue;
    }
    ASSERT_TRUE(t.has(f.path)) << label << ": " << f.path << " missing";
    EXPECT_EQ(t.get(f.path), *f.data) << label << ": " << f.path;
  }
}

}  // namespace cmdtest
