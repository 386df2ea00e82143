/* A stand-in for the game's client.

   Started by the fake Steam (tests/fixtures/steam_home) the way Steam runs the game under
   Proton: STEAM_COMPAT_DATA_PATH names the game's compatibility folder, whose prefix holds the
   game's per-user folder. There it does what the game's engine does with its log: at start it
   renames the previous TheIsle.log to TheIsle-backup-<its time>.log and begins a new one with the
   lines of start-up (the main menu's map is loaded locally). Then it waits for cues: the files
   1, 2, 3, … in the folder OV_FAKE_GAME_CUES, each taken once it ends in a line feed, one word a
   line:
     queue    the client waits in the server's queue
     connect  the client connects to the server (its network driver opens the connection)
     load     the server welcomes it and its map loads
     enter    the map is up for play
     fail     the join fails (the connection times out) and the client travels back to its menu
     leave    the player leaves the server for the menu
     rotate   the log is renamed aside and a new one begun, as at a start
     exit     the client ends
   Any other line is written to the log as it stands. After a cue it writes <n>.done beside it
   (before it ends, for "exit").
   Cues left by an earlier run are removed at start, so each run begins at cue 1. Without a cue
   folder it only waits. It ends on its own after two minutes so that a failed test never leaves
   it behind for long. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char log_dir[PATH_MAX];
static char log_path[PATH_MAX + 16];
static int log_fd = -1;
static unsigned frame = 0;
static int exit_asked = 0;

static void make_dirs(const char* path) {
  char buffer[PATH_MAX];
  snprintf(buffer, sizeof buffer, "%s", path);
  for (char* p = buffer + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    mkdir(buffer, 0755);
    *p = '/';
  }
  mkdir(buffer, 0755);
}

static void write_text(const char* text) {
  if (log_fd < 0) return;
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(log_fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

/* One line as the engine writes it: [date-time:ms][frame]Category: text, Windows line end. */
static void log_line(const char* text) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  gmtime_r(&now.tv_sec, &tm);
  char prefix[64];
  snprintf(prefix, sizeof prefix, "[%04d.%02d.%02d-%02d.%02d.%02d:%03ld][%3u]", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec / 1000000,
           frame++ % 1000);
  write_text(prefix);
  write_text(text);
  write_text("\r\n");
}

/* The previous log keeps the time it was last written in its new name. */
static void rotate_previous_log(void) {
  struct stat st;
  if (stat(log_path, &st) != 0) return;
  struct tm tm;
  gmtime_r(&st.st_mtime, &tm);
  char backup[PATH_MAX + 64];
  snprintf(backup, sizeof backup, "%s/TheIsle-backup-%04d.%02d.%02d-%02d.%02d.%02d.log", log_dir,
           tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  rename(log_path, backup);
}

static void begin_log(void) {
  if (log_fd >= 0) close(log_fd);
  rotate_previous_log();
  log_fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  time_t now = time(NULL);
  struct tm tm;
  gmtime_r(&now, &tm);
  char open_line[80];
  strftime(open_line, sizeof open_line, "Log file open, %m/%d/%y %H:%M:%S\r\n", &tm);
  write_text(open_line);
  write_text("LogInit: Display: Running engine for game: TheIsle\r\n");
}

static void start_up(void) {
  log_line("LogInit: Display: Engine is initialized. Leaving FEngineLoop::Init()");
  log_line("LogNet: Browse: /Game/TheIsle/Maps/MainMenu?Name=Player");
  log_line("LogLoad: LoadMap: /Game/TheIsle/Maps/MainMenu?Name=Player");
  log_line(
      "LogWorld: Bringing World /Game/TheIsle/Maps/MainMenu.MainMenu up for play (max tick "
      "rate 0) at 2025.01.01-00.00.00");
  log_line("LogLoad: Took 0.412 seconds to LoadMap(/Game/TheIsle/Maps/MainMenu)");
}

/* The menu again, as the engine travels back to it after a failed or ended connection. */
static void back_to_menu(void) {
  log_line("LogNet: Browse: /Game/TheIsle/Maps/MainMenu?closed");
  log_line("LogLoad: LoadMap: /Game/TheIsle/Maps/MainMenu?closed");
  log_line("LogLoad: Took 0.398 seconds to LoadMap(/Game/TheIsle/Maps/MainMenu)");
}

static void run_cue_word(const char* word) {
  if (strcmp(word, "queue") == 0) {
    log_line("LogTheIsle: Queue: connecting to queue socket 127.0.0.1:7780");
  } else if (strcmp(word, "fail") == 0) {
    log_line(
        "LogNet: Warning: Network Failure: PendingNetDriver[ConnectionTimeout]: "
        "UNetConnection::Tick: Connection TIMED OUT. Closing connection.");
    back_to_menu();
  } else if (strcmp(word, "leave") == 0) {
    log_line("LogNet: UNetConnection::Close: Connection closed by the player.");
    back_to_menu();
  } else if (strcmp(word, "connect") == 0) {
    log_line("LogNet: Browse: 127.0.0.1:7777/Game/TheIsle/Maps/Gateway");
    log_line("LogNet: Created socket for bind address: 0.0.0.0 on port 0");
    log_line("LogNet: Game client on port 7777, rate 100000");
  } else if (strcmp(word, "load") == 0) {
    log_line(
        "LogNet: Welcomed by server (Level: /Game/TheIsle/Maps/Gateway, Game: "
        "/Game/TheIsle/Core/Blueprints/TheIsleGameMode.TheIsleGameMode_C)");
    log_line(
        "LogLoad: LoadMap: 127.0.0.1:7777/Game/TheIsle/Maps/Gateway?game=/Game/TheIsle/"
        "Core/Blueprints/TheIsleGameMode.TheIsleGameMode_C");
  } else if (strcmp(word, "enter") == 0) {
    log_line(
        "LogWorld: Bringing World /Game/TheIsle/Maps/Gateway.Gateway up for play (max tick "
        "rate 0) at 2025.01.01-00.00.00");
    log_line("LogLoad: Took 14.208 seconds to LoadMap(/Game/TheIsle/Maps/Gateway)");
  } else if (strcmp(word, "rotate") == 0) {
    begin_log();
  } else if (strcmp(word, "exit") == 0) {
    log_line("LogExit: Exiting.");
    exit_asked = 1;
  } else if (word[0] != '\0') {
    log_line(word);
  }
}

/* Runs cue n when its file is there and complete; returns whether it ran. */
static int run_cue(const char* cues, unsigned n) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%u", cues, n);
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  char text[4096];
  size_t got = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[got] = '\0';
  if (got == 0 || text[got - 1] != '\n') return 0;
  for (char* line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n")) run_cue_word(line);
  char done[PATH_MAX + 8];
  snprintf(done, sizeof done, "%s.done", path);
  FILE* marker = fopen(done, "w");
  if (marker) fclose(marker);
  if (exit_asked) exit(0);
  return 1;
}

/* Removes the cue files 1, 2, … and their .done markers left by an earlier run: those written
   before `started`. */
static void clear_cues(const char* cues, const struct timespec* started) {
  DIR* dir = opendir(cues);
  if (!dir) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    const char* name = entry->d_name;
    size_t digits = strspn(name, "0123456789");
    if (digits == 0 || (name[digits] != '\0' && strcmp(name + digits, ".done") != 0)) continue;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", cues, name);
    struct stat st;
    if (stat(path, &st) != 0) continue;
    if (st.st_mtim.tv_sec > started->tv_sec ||
        (st.st_mtim.tv_sec == started->tv_sec && st.st_mtim.tv_nsec >= started->tv_nsec))
      continue;
    unlink(path);
  }
  closedir(dir);
}

int main(void) {
  struct timespec started;
  clock_gettime(CLOCK_REALTIME, &started);
  signal(SIGTERM, SIG_DFL);
  const char* compat = getenv("STEAM_COMPAT_DATA_PATH");
  if (compat && compat[0]) {
    snprintf(log_dir, sizeof log_dir,
             "%s/pfx/drive_c/users/steamuser/AppData/Local/TheIsle/Saved/Logs", compat);
    snprintf(log_path, sizeof log_path, "%s/TheIsle.log", log_dir);
    make_dirs(log_dir);
    begin_log();
    start_up();
  }
  const char* cues = getenv("OV_FAKE_GAME_CUES");
  if (cues && cues[0]) clear_cues(cues, &started);
  unsigned next = 1;
  const struct timespec pause = {0, 20 * 1000 * 1000};
  for (int tick = 0; tick < 120 * 50; ++tick) {
    if (cues && cues[0]) {
      while (run_cue(cues, next)) ++next;
    }
    nanosleep(&pause, NULL);
  }
  return 0;
}
