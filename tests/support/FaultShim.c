// Fault injection for the command's tests, preloaded into it
// (LD_PRELOAD): the Nth call of read, write, fsync, close or rename on a file
// whose name contains a given text fails with a given errno, and writes can
// be slowed down to catch the command in the middle of its work.
//
// TARGA_FAULTS holds faults separated by commas:
//   CALL:N:ERRNO:TEXT   the Nth CALL on a file whose name holds TEXT fails
//                       (read counts pread too; close closes, then fails)
//   slow:MS:TEXT        every read and write of such a file first sleeps MS ms
// A descriptor's name is the one it was opened with; 0, 1 and 2 are
// "<stdin>", "<stdout>" and "<stderr>". rename matches its source name.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kRead, kWrite, kFsync, kClose, kRename, kSlow, kCalls };
static const char* const kNames[kCalls] = {"read", "write", "fsync", "close", "rename", "slow"};

struct Fault {
  int call;
  long n;  // the call that fails; for slow, the milliseconds
  int error;
  char text[256];
  long seen;
};

static struct Fault gFaults[16];
static int gFaultCount = -1;
static char* gNames[4096];
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;

static void Load(void) {
  if (gFaultCount >= 0) return;
  gFaultCount = 0;
  const char* env = getenv("TARGA_FAULTS");
  if (env == NULL) return;
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", env);
  char* save = NULL;
  for (char* item = strtok_r(copy, ",", &save); item && gFaultCount < 16;
       item = strtok_r(NULL, ",", &save)) {
    struct Fault s = {0};
    char call[16] = {0};
    if (strncmp(item, "slow:", 5) == 0) {
      if (sscanf(item, "slow:%ld:%255s", &s.n, s.text) != 2) continue;
      s.call = kSlow;
    } else {
      if (sscanf(item, "%15[^:]:%ld:%d:%255s", call, &s.n, &s.error, s.text) != 4) continue;
      s.call = -1;
      for (int c = 0; c < kSlow; ++c)
        if (strcmp(call, kNames[c]) == 0) s.call = c;
      if (s.call < 0) continue;
    }
    gFaults[gFaultCount++] = s;
  }
}

static const char* NameOf(int fd) {
  if (fd == 0) return "<stdin>";
  if (fd == 1) return "<stdout>";
  if (fd == 2) return "<stderr>";
  if (fd < 0 || fd >= 4096) return "";
  return gNames[fd] ? gNames[fd] : "";
}

// 0, or the errno the call fails with.
static int Fault(int call, const char* name) {
  pthread_mutex_lock(&gLock);
  Load();
  int error = 0;
  long sleepFor = 0;
  for (int i = 0; i < gFaultCount; ++i) {
    struct Fault* s = &gFaults[i];
    if (strstr(name, s->text) == NULL) continue;
    if (s->call == kSlow && (call == kWrite || call == kRead)) sleepFor = s->n;
    if (s->call == call && ++s->seen == s->n) error = s->error;
  }
  pthread_mutex_unlock(&gLock);
  if (sleepFor > 0) {
    struct timespec t = {sleepFor / 1000, (sleepFor % 1000) * 1000000L};
    nanosleep(&t, NULL);
  }
  return error;
}

static void Remember(int fd, const char* path) {
  if (fd < 0 || fd >= 4096) return;
  pthread_mutex_lock(&gLock);
  free(gNames[fd]);
  gNames[fd] = strdup(path);
  pthread_mutex_unlock(&gLock);
}

static void Forget(int fd) {
  if (fd < 0 || fd >= 4096) return;
  pthread_mutex_lock(&gLock);
  free(gNames[fd]);
  gNames[fd] = NULL;
  pthread_mutex_unlock(&gLock);
}

// The next definition of `name` (the C library's) into the function pointer `fn`.
#define RESOLVE(fn, name)                   \
  do {                                      \
    if (fn == NULL) {                       \
      void* found = dlsym(RTLD_NEXT, name); \
      memcpy(&fn, &found, sizeof fn);       \
    }                                       \
  } while (0)

static int Opened(int fd, const char* path) {
  if (fd >= 0) Remember(fd, path);
  return fd;
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static int (*real)(const char*, int, ...);
  RESOLVE(real, "open");
  return Opened(real(path, flags, mode), path);
}

int open64(const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static int (*real)(const char*, int, ...);
  RESOLVE(real, "open64");
  return Opened(real(path, flags, mode), path);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static int (*real)(int, const char*, int, ...);
  RESOLVE(real, "openat");
  return Opened(real(dir, path, flags, mode), path);
}

ssize_t read(int fd, void* buffer, size_t size) {
  const int error = Fault(kRead, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static ssize_t (*real)(int, void*, size_t);
  RESOLVE(real, "read");
  return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  const int error = Fault(kRead, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static ssize_t (*real)(int, void*, size_t, off_t);
  RESOLVE(real, "pread");
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  const int error = Fault(kRead, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static ssize_t (*real)(int, void*, size_t, off_t);
  RESOLVE(real, "pread64");
  return real(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  const int error = Fault(kWrite, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static ssize_t (*real)(int, const void*, size_t);
  RESOLVE(real, "write");
  return real(fd, buffer, size);
}

int fsync(int fd) {
  const int error = Fault(kFsync, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int);
  RESOLVE(real, "fsync");
  return real(fd);
}

int close(int fd) {
  const int error = Fault(kClose, NameOf(fd));
  Forget(fd);
  static int (*real)(int);
  RESOLVE(real, "close");
  const int result = real(fd);
  if (error != 0) {
    // As a network file system reports a deferred write error: the
    // descriptor is gone all the same.
    errno = error;
    return -1;
  }
  return result;
}

int rename(const char* from, const char* to) {
  const int error = Fault(kRename, from);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(const char*, const char*);
  RESOLVE(real, "rename");
  return real(from, to);
}
