/* A launcher build that crashes at start on this machine, as a release whose program fails here
 * would: it ends by a segmentation fault (exit status 139 to a shell), leaving no core file. */
#include <signal.h>
#include <sys/resource.h>

int main(void) {
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  raise(SIGSEGV);
  return 0;
}
