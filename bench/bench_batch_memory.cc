// Peak resident memory of korvane-cmd running a batch of 1 GiB and one of
// 10^6 lines, beside a batch of one line: korvane-cmd reads a batch a line at
// a time, so the three figures stay alike. The 1 GiB batch is a sparse file
// (a first line, a hole of zero bytes, which are dropped, and a last line),
// made in a moment in a temporary folder and removed after.
// KORVANE_CMD names the binary (default: bin/korvane-cmd beside this
// benchmark's build folder).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  long peak_kb = -1;
  double seconds = 0;
  int status = -1;
};

// korvane-cmd /C <batch> with C: on `folder`, its output to /dev/null.
Run run_batch(const std::string& program, const fs::path& folder, const std::string& batch) {
  const std::string drive = "KORVANE_DRIVE_C=" + folder.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KORVANE_", 0) != 0) envp.push_back(*e);
  envp.push_back(const_cast<char*>(drive.c_str()));
  envp.push_back(nullptr);
  std::vector<std::string> args{program, "/C", batch};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    r.peak_kb = use.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

void report(const char* what, const Run& r) {
  std::printf("%-44s peak RSS %7ld kB  %7.2f s  status %d\n", what, r.peak_kb, r.seconds, r.status);
}

}  // namespace

int main() {
  const char* given = std::getenv("KORVANE_CMD");
  const std::string program =
      given ? given : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "korvane-cmd").string();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-bench-batch.XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;

  std::ofstream(folder / "ONE.BAT", std::ios::binary) << "@echo off\r\nECHO one\r\n";
  {
    std::ofstream big(folder / "GIB.BAT", std::ios::binary);
    big << "@echo off\r\n";
    big.seekp((1ll << 30) - 10);
    big << "ECHO end\r\n";
  }
  {
    std::ofstream lines(folder / "LINES.BAT", std::ios::binary);
    lines << "@echo off\r\n";
    const std::string line = "REM a line of the batch\r\n";
    std::string block;
    for (int i = 0; i < 1000; ++i) block += line;
    for (int i = 0; i < 1000; ++i) lines << block;
    lines << "ECHO end\r\n";
  }
  report("batch of one line", run_batch(program, folder, "C:\\ONE.BAT"));
  report("batch of 1 GiB (sparse: two lines)", run_batch(program, folder, "C:\\GIB.BAT"));
  report("batch of 10^6 lines (25 MB)", run_batch(program, folder, "C:\\LINES.BAT"));
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
