// The floor under korvane-cmd's start, for the pickup benchmarks: a program
// of the same C library, linked as korvane-cmd is, that opens the file named
// by its last argument, reads it and ends. A DOS path of C: (C:\REQ\X.BAT)
// is taken relative to the working directory, which is C: where korvane and
// the benchmarks start it. What korvane-cmd takes beyond this program's
// start is its own. Started ahead (KORVANE_STANDBY=3, no argument), it reads
// the path from the packet on its descriptor 3 as korvane-cmd does (it makes
// no copy of itself): what korvane-cmd takes from the hand-over to its batch
// beyond this program is its own as well.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string path;
  const char* ahead = std::getenv("KORVANE_STANDBY");
  if (ahead != nullptr && std::string(ahead) == "3") {
    char line[512];
    const ssize_t n = read(3, line, sizeof line);  // one packet: the line and its LF
    if (n > 0) path.assign(line, static_cast<std::size_t>(n));
    if (!path.empty() && path.back() == '\n') path.pop_back();
    close(3);
  } else {
    if (argc < 2) return 2;
    path = argv[argc - 1];
  }
  if (path.size() > 3 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':' && path[2] == '\\') {
    path.erase(0, 3);
    for (char& c : path)
      if (c == '\\') c = '/';
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buf[512];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
  return 0;
}
