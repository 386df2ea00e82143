/* Runs a test program where it sees only its own processes: in a process namespace of its own,
 * with /proc mounted afresh for it, so that a program named like the game that another copy of
 * the test suite started is never taken for this one's. This program stays as the namespace's
 * first process and reaps whatever is left to it, as init does; the namespace ends with the test
 * program, and with it anything the test left running.
 *
 * Where the machine allows no namespace (not root, or a container that forbids it), the test
 * program runs among the machine's processes, and a line on standard error says so.
 *
 * own-processes PROGRAM [ARGUMENT...] */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

/* The namespace's first process: starts the test program and reaps every process until it ends. */
static int first_process(char** command) {
  /* /proc of this namespace, in a mount namespace of its own: nothing outside changes. */
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) != 0) {
    fprintf(stderr, "own-processes: /proc cannot be mounted: %s\n", strerror(errno));
    return 125;
  }
  pid_t test = fork();
  if (test < 0) return 125;
  if (test == 0) {
    execvp(command[0], command);
    fprintf(stderr, "own-processes: %s: %s\n", command[0], strerror(errno));
    _exit(127);
  }
  for (;;) {
    int wait_status = 0;
    pid_t ended = wait(&wait_status);
    if (ended == test) return status_of(wait_status);
    if (ended < 0 && errno != EINTR) return 125;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: own-processes PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
    fprintf(stderr,
            "own-processes: no process namespace of its own here (%s): %s runs among the "
            "machine's processes\n",
            strerror(errno), argv[1]);
    execvp(argv[1], argv + 1);
    fprintf(stderr, "own-processes: %s: %s\n", argv[1], strerror(errno));
    return 127;
  }
  pid_t first = fork();
  if (first < 0) return 125;
  if (first == 0) {
    /* Ended with this program (a test run's time limit ends it), and the namespace with it. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    _exit(first_process(argv + 1));
  }
  int wait_status = 0;
  while (waitpid(first, &wait_status, 0) < 0) {
    if (errno != EINTR) return 125;
  }
  return status_of(wait_status);
}
