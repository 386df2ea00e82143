// A double-free detector for programs whose own code is not instrumented (WebKit's): preloaded,
// it keeps every freed block aside, unchanged and unused, for a long while before it really
// frees it, and ends the program at once when a block is freed again meanwhile. Its content
// stays as it was, so code that reads a freed block (WebKit finding a freed string in a string
// table) goes on to free it again, and is caught there instead of by chance much later. Used
// with WebKit's allocator switched to the system one (Malloc=1).
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <malloc.h>
#include <unistd.h>

extern void __libc_free(void*);

// The blocks set aside, oldest first (at most kKept of them, kKeptBytes in all), and an
// open-addressed set of them.
enum { kKept = 1 << 20, kSlots = 1 << 22 };
static const size_t kKeptBytes = (size_t)512 << 20;
static void* kept[kKept];
static size_t kept_first;
static size_t kept_count;
static size_t kept_bytes;
static uintptr_t slots[kSlots];  // 0: empty
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

static size_t slot_of(uintptr_t p) {
  return (size_t)((p >> 4) * 0x9E3779B97F4A7C15ull >> 42) & (kSlots - 1);
}

static int find(uintptr_t p, size_t* at) {
  size_t i = slot_of(p);
  while (slots[i] != 0) {
    if (slots[i] == p) {
      *at = i;
      return 1;
    }
    i = (i + 1) & (kSlots - 1);
  }
  *at = i;
  return 0;
}

// Linear probing's deletion: later entries of the run move back into the hole.
static void erase(size_t hole) {
  slots[hole] = 0;
  for (size_t i = (hole + 1) & (kSlots - 1); slots[i] != 0; i = (i + 1) & (kSlots - 1)) {
    const size_t home = slot_of(slots[i]);
    const int between = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (between) continue;
    slots[hole] = slots[i];
    slots[i] = 0;
    hole = i;
  }
}

static void caught(void* p) {
  char line[96];
  const int n = snprintf(line, sizeof line, "freed_twice: block %p freed twice\n", p);
  if (n > 0) (void)!write(2, line, (size_t)n);
  abort();
}

void free(void* p) {
  if (p == NULL) return;
  enum { kBatch = 64 };
  void* oldest[kBatch];
  size_t let_go = 0;
  const size_t size = malloc_usable_size(p);
  pthread_mutex_lock(&mutex);
  size_t at = 0;
  if (find((uintptr_t)p, &at)) {
    pthread_mutex_unlock(&mutex);
    caught(p);
  }
  slots[at] = (uintptr_t)p;
  kept[(kept_first + kept_count) % kKept] = p;
  ++kept_count;
  kept_bytes += size;
  while (let_go < kBatch && (kept_count == kKept || kept_bytes > kKeptBytes)) {
    void* old = kept[kept_first];
    kept_first = (kept_first + 1) % kKept;
    --kept_count;
    kept_bytes -= malloc_usable_size(old);
    size_t old_at = 0;
    if (find((uintptr_t)old, &old_at)) erase(old_at);
    oldest[let_go++] = old;
  }
  pthread_mutex_unlock(&mutex);
  for (size_t i = 0; i < let_go; ++i) __libc_free(oldest[i]);
}

void cfree(void* p) {
  free(p);
}

// A block set aside must not come back through realloc either.
extern void* __libc_realloc(void*, size_t);
void* realloc(void* p, size_t size) {
  if (p != NULL) {
    pthread_mutex_lock(&mutex);
    size_t at = 0;
    const int freed = find((uintptr_t)p, &at);
    pthread_mutex_unlock(&mutex);
    if (freed) caught(p);
  }
  return __libc_realloc(p, size);
}
