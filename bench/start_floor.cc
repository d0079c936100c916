// The floor under korvane-cmd's start, for bench_cmd_startup: a program of
// the same C library, linked as korvane-cmd is, that opens the file named by
// its last argument, reads it and ends. What korvane-cmd takes beyond this
// program's start is its own.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = open(argv[argc - 1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buf[512];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
  return 0;
}
