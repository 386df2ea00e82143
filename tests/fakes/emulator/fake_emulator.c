// An emulator of the kind binfmt_misc runs foreign programs through (FEX-Emu, box64, qemu-user):
// the kernel starts it with the program's path as its first argument, and, registered with the
// flag O (or C), the program's file already open as the AT_EXECFD entry of its auxiliary vector.
// It "runs" the program by copying what it reads of it to the file named by its last argument.
#include <fcntl.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int program = (int)getauxval(AT_EXECFD);
  if (program <= 0) program = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (program < 0) return 3;
  FILE* out = fopen(argv[argc - 1], "w");
  if (out == NULL) return 4;
  char buffer[4096];
  ssize_t n;
  while ((n = read(program, buffer, sizeof buffer)) > 0) fwrite(buffer, 1, (size_t)n, out);
  return fclose(out) == 0 && n == 0 ? 0 : 5;
}
