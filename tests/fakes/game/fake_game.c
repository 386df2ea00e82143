/* A stand-in for the game's client: it only waits until it is ended. It gives up on its own
   after a minute so that a failed test never leaves it behind for long. */
#include <signal.h>
#include <unistd.h>

int main(void) {
  signal(SIGTERM, SIG_DFL);
  for (int i = 0; i < 60; ++i) sleep(1);
  return 0;
}
