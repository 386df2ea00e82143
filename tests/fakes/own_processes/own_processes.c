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

/* A mount point as /proc/self/mountinfo writes it (a space as \040), decoded in place. */
static void decode_mount_point(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++out) {
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
        in[3] >= '0' && in[3] <= '7') {
      *out = (char)((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
      in += 4;
    } else {
      *out = *in++;
    }
  }
  *out = '\0';
}

/* The new mount namespace starts with a copy of every mount of the moment, among them the drives
 * (loop devices, FUSE) that tests running beside this one have mounted under /tmp. A copy would
 * keep such a drive in use for as long as this program runs: a test that unmounts it and mounts
 * it again would get its old mount back, owners and all. The copies are let go at once. */
static void let_go_of_others_drives(void) {
  FILE* mounts = fopen("/proc/self/mountinfo", "r");
  if (mounts == NULL) return;
  char line[4096];
  char points[64][512];
  int count = 0;
  while (count < 64 && fgets(line, sizeof line, mounts) != NULL) {
    /* id parent major:minor root point options [optional fields] - type source options */
    char point[512], type[64], source[512];
    const char* after = strstr(line, " - ");
    if (after == NULL || sscanf(line, "%*s %*s %*s %*s %511s", point) != 1 ||
        sscanf(after, " - %63s %511s", type, source) != 2)
      continue;
    if (strncmp(point, "/tmp/", 5) != 0) continue;
    if (strncmp(type, "fuse", 4) != 0 && strncmp(source, "/dev/loop", 9) != 0) continue;
    decode_mount_point(point);
    snprintf(points[count++], sizeof points[0], "%s", point);
  }
  fclose(mounts);
  /* The deepest first. */
  while (count > 0) umount2(points[--count], MNT_DETACH);
}

/* The namespace's first process: starts the test program and reaps every process until it ends. */
static int first_process(char** command) {
  /* /proc of this namespace, in a mount namespace of its own: nothing outside changes. */
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) != 0) {
    fprintf(stderr, "own-processes: /proc cannot be mounted: %s\n", strerror(errno));
    return 125;
  }
  let_go_of_others_drives();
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
