/* Another account prying at files it should never read.

   prying_reader <report> <file>...

   Opens each file again and again, as fast as it can, and keeps the last descriptor it got of
   each: whatever it can read through any of them, at once or once written later, is appended to
   the report file (at most 64 KiB in all). A file created open to others for a moment and
   narrowed afterwards is caught this way, since a descriptor taken in that moment stays good.
   It runs until it is killed, or ends by itself after two minutes so that a failed test never
   leaves it behind for long. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

enum { kMostFiles = 64, kMostReported = 64 * 1024 };

int main(int argc, char** argv) {
  if (argc < 3 || argc - 2 > kMostFiles) return 2;
  int report = open(argv[1], O_WRONLY | O_APPEND | O_CLOEXEC);
  if (report < 0) return 3;
  int held[kMostFiles];
  for (int i = 0; i < kMostFiles; ++i) held[i] = -1;
  long reported = 0;
  char buf[4096];
  const time_t end = time(NULL) + 120;
  while (time(NULL) < end) {
    for (int i = 0; i < argc - 2; ++i) {
      int fd = open(argv[i + 2], O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        if (held[i] >= 0) close(held[i]);
        held[i] = fd;
      }
      if (held[i] < 0) continue;
      ssize_t n = pread(held[i], buf, sizeof buf, 0);
      if (n > 0 && reported < kMostReported) {
        if (write(report, buf, (size_t)n) > 0) reported += n;
      }
    }
  }
  return 0;
}
