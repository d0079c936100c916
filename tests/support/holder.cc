// holder: opens a file in a given way and holds it until its stdin ends.
//
//   holder read|write|append|rdwr|mmap-read|mmap-write|path|lock <file>
//
// The mmap ways map the file shared (read-only, or read and write) and close
// the descriptor, so only the mapping holds the file; "path" holds an O_PATH
// descriptor, which opens nothing; "lock" opens it for reading and takes its
// exclusive lock (flock), never waiting for it. Prints "ready" once the
// file is held; exits 0 when stdin reaches its end, 2 on a bad call, 1 when
// the file cannot be opened (or locked).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: holder read|write|append|rdwr|mmap-read|mmap-write|path|lock FILE\n");
    return 2;
  }
  const std::string how = argv[1];
  const char* file = argv[2];
  int flags;
  if (how == "read" || how == "mmap-read" || how == "lock") flags = O_RDONLY;
  else if (how == "write") flags = O_WRONLY | O_CREAT;
  else if (how == "append") flags = O_WRONLY | O_CREAT | O_APPEND;
  else if (how == "rdwr" || how == "mmap-write") flags = O_RDWR | O_CREAT;
  else if (how == "path") flags = O_PATH;
  else return 2;
  int fd = open(file, flags, 0666);
  if (fd < 0) {
    std::perror(file);
    return 1;
  }
  if (how == "lock" && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::perror("flock");
    return 1;
  }
  if (how.rfind("mmap-", 0) == 0) {
    int prot = how == "mmap-read" ? PROT_READ : PROT_READ | PROT_WRITE;
    void* m = mmap(nullptr, 4096, prot, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      std::perror("mmap");
      return 1;
    }
    close(fd);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
