// See failing_io.h. Plain C: these definitions replace the C library's functions of the same
// names in the whole process, so they must keep their exact signatures.
#define _GNU_SOURCE
#include "failing_io.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

// Guards the armed settings, the budget and the failure count left; failing_io_arm and decide take
// it, while the hooks read only the atomic flag before deciding.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Atomic so every hooked call can test it cheaply and without the lock; it stays off until the
// first arm.
static atomic_int armed;
static int armed_calls;
static int armed_error;
static unsigned long long budget_left;
static char under[PATH_MAX];
static size_t under_length;
static unsigned failures_left;  // 0: fail for good
// Set once the budget is spent: from then on every armed call of a chosen kind fails.
static int exhausted;
static atomic_ullong failures;

// Sets every field under the lock and raises `armed` last. A prefix longer than PATH_MAX - 1 is
// cut short by snprintf.
void failing_io_arm(int calls, int error, unsigned long long budget, const char* prefix, unsigned times) {
  pthread_mutex_lock(&lock);
  armed_calls = calls;
  armed_error = error;
  budget_left = budget;
  snprintf(under, sizeof under, "%s", prefix);
  under_length = strlen(under);
  failures_left = times;
  exhausted = 0;
  atomic_store(&failures, 0);
  atomic_store(&armed, 1);
  pthread_mutex_unlock(&lock);
}

// Only lowers the flag: the settings and the failure count stay until the next arm.
void failing_io_disarm(void) { atomic_store(&armed, 0); }

unsigned long long failing_io_failures(void) { return atomic_load(&failures); }

// A plain character-prefix match, not a match by path component; an empty prefix matches every
// path.
static int is_under(const char* path) { return strncmp(path, under, under_length) == 0; }

// Resolves the descriptor through its /proc/self/fd link. A pipe or socket reads as a name that is
// not an absolute path, and a failed readlink counts as not under.
static int fd_is_under(int fd) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return is_under(target);
}

// A relative path is joined to the working directory, or to where `dirfd` points, and compared as
// written, without resolving "." or "..".
static int path_is_under(int dirfd, const char* path) {
  if (path == NULL) return 0;
  if (path[0] == '/') return is_under(path);
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return 0;
    base[n] = '\0';
  }
  char full[PATH_MAX * 2];
  snprintf(full, sizeof full, "%s/%s", base, path);
  return is_under(full);
}

// How a call that passed the path check goes on: -1 to fail with errno set, otherwise the
// number of bytes (for writes) it may pass on.
static long long decide(int kind, unsigned long long amount) {
  pthread_mutex_lock(&lock);
  long long allowed = (long long)amount;
  int fail = 0;
  // Calls of kinds not armed pass whole and spend no budget.
  if (!(armed_calls & kind)) {
    // not this kind of call
  } else if (!exhausted) {
    // With a budget of 9000 and 4096-byte writes, the first two pass (808 left), the third is cut
    // to 808 bytes and sets `exhausted`, and the fourth fails. A sync or rename costs 1, so with a
    // budget of 0 the first one fails.
    const unsigned long long cost = kind == kFailWrites ? amount : 1;
    if (cost <= budget_left) {
      budget_left -= cost;
    } else if (kind == kFailWrites && budget_left > 0) {
      allowed = (long long)budget_left;  // cut short, as a disk that fills up mid-write
      budget_left = 0;
      exhausted = 1;
    } else {
      exhausted = 1;
      fail = 1;
    }
  } else {
    fail = 1;
  }
  // `failures_left` counts only failures; starting at 0 it is never decremented, so the failing
  // never lifts on its own.
  if (fail && failures_left > 0 && --failures_left == 0) {
    // This is the last failure asked for: what follows passes.
    atomic_store(&armed, 0);
  }
  // errno is set only after the unlock, so nothing between them can overwrite it.
  const int error = armed_error;
  pthread_mutex_unlock(&lock);
  if (fail) {
    atomic_fetch_add(&failures, 1);
    errno = error;
    return -1;
  }
  return allowed;
}

// The next definition of a function after this one: the C library's (or a sanitizer's, which
// calls the C library's in turn). Looked up once; several threads may race to do it, harmlessly
// but atomically.
static void* next_symbol(_Atomic(void*)* cache, const char* name) {
  // A null lookup is not cached, so a missing symbol is looked up again on every call.
  void* found = atomic_load(cache);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    atomic_store(cache, found);
  }
  return found;
}

// Each use gets its own cache. The memcpy turns the data pointer into a function pointer, and the
// macro returns from the function it is used in.
#define REAL(name, ...)                        \
  do {                                         \
    static _Atomic(void*) cache;               \
    __typeof__(&name) real;                    \
    void* symbol = next_symbol(&cache, #name); \
    memcpy(&real, &symbol, sizeof real);       \
    return real(__VA_ARGS__);                  \
  } while (0)

ssize_t write(int fd, const void* buffer, size_t count) {
  if (atomic_load(&armed) && fd_is_under(fd)) {
    const long long allowed = decide(kFailWrites, count);
    if (allowed < 0) return -1;
    // A write cut short returns fewer bytes than asked; a caller that writes the rest then fails,
    // since the budget is spent.
    count = (size_t)allowed;
  }
  REAL(write, fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (atomic_load(&armed) && fd_is_under(fd)) {
    const long long allowed = decide(kFailWrites, count);
    if (allowed < 0) return -1;
    count = (size_t)allowed;
  }
  REAL(pwrite, fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  if (atomic_load(&armed) && fd_is_under(fd)) {
    const long long allowed = decide(kFailWrites, count);
    if (allowed < 0) return -1;
    count = (size_t)allowed;
  }
  REAL(pwrite64, fd, buffer, count, offset);
}

// The budget is charged once for the whole vector.
ssize_t writev(int fd, const struct iovec* vector, int count) {
  if (atomic_load(&armed) && fd_is_under(fd)) {
    unsigned long long total = 0;
    for (int i = 0; i < count; ++i) total += vector[i].iov_len;
    const long long allowed = decide(kFailWrites, total);
    if (allowed < 0) return -1;
    if ((unsigned long long)allowed < total) {
      // Only the part of the vector that fits is written.
      if (allowed == 0) return 0;
      size_t left = (size_t)allowed;
      int used = 0;
      // Thread-local so concurrent writers do not share it. For lengths 100 and 200 with 150
      // allowed, it holds 100 and 50 and `count` becomes 2; at most 64 entries are kept.
      static _Thread_local struct iovec cut[64];
      for (; used < count && used < 64 && left > 0; ++used) {
        cut[used] = vector[used];
        if (cut[used].iov_len > left) cut[used].iov_len = left;
        left -= cut[used].iov_len;
      }
      vector = cut;
      count = used;
    }
  }
  REAL(writev, fd, vector, count);
}

// Negative means no logging.
static atomic_int sync_log = -1;

void failing_io_log_syncs(int fd) { atomic_store(&sync_log, fd); }

// Writes through the real write, not the hook, so the log spends no budget and never fails by it;
// the line feed takes the place of the terminator.
static void log_sync(int fd) {
  const int log = atomic_load(&sync_log);
  if (log < 0) return;
  char link[64];
  char line[PATH_MAX + 1];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, line, sizeof line - 1);
  if (n <= 0) return;
  line[n] = '\n';
  static _Atomic(void*) cache;
  __typeof__(&write) real;
  void* symbol = next_symbol(&cache, "write");
  memcpy(&real, &symbol, sizeof real);
  (void)!real(log, line, (size_t)n + 1);
}

// Logged before the check, so a sync that then fails is still in the log.
int fsync(int fd) {
  log_sync(fd);
  if (atomic_load(&armed) && fd_is_under(fd) && decide(kFailSyncs, 0) < 0) return -1;
  REAL(fsync, fd);
}

int fdatasync(int fd) {
  log_sync(fd);
  if (atomic_load(&armed) && fd_is_under(fd) && decide(kFailSyncs, 0) < 0) return -1;
  REAL(fdatasync, fd);
}

// Only the destination decides, so a rename out of the prefix into elsewhere passes.
int rename(const char* from, const char* to) {
  if (atomic_load(&armed) && path_is_under(AT_FDCWD, to) && decide(kFailRenames, 0) < 0) return -1;
  REAL(rename, from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (atomic_load(&armed) && path_is_under(to_dir, to) && decide(kFailRenames, 0) < 0) return -1;
  REAL(renameat, from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (atomic_load(&armed) && path_is_under(to_dir, to) && decide(kFailRenames, 0) < 0) return -1;
  REAL(renameat2, from_dir, from, to_dir, to, flags);
}

// Links count as renames, under kFailRenames.
int link(const char* from, const char* to) {
  if (atomic_load(&armed) && path_is_under(AT_FDCWD, to) && decide(kFailRenames, 0) < 0) return -1;
  REAL(link, from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (atomic_load(&armed) && path_is_under(to_dir, to) && decide(kFailRenames, 0) < 0) return -1;
  REAL(linkat, from_dir, from, to_dir, to, flags);
}
