// Fault injection for the command's tests, preloaded into it
// (LD_PRELOAD): the Nth call of read, write, fsync, close, rename, unlink,
// link or of an unnamed file's creation on a file whose name holds a given
// text fails with a given errno; the Nth thread creation fails; a file is cut
// or rewritten at its Nth read; and reads and writes can be slowed down to
// catch the command in the middle of its work.
//
// TARGA_FAULTS holds faults separated by commas:
//   CALL:N:ERRNO:TEXT   the Nth CALL on a file whose name holds TEXT fails
//                       (read counts pread too; close closes, then fails;
//                       tmpfile is an open with O_TMPFILE in a folder whose
//                       name holds TEXT; link matches the new name; rename
//                       matches its source; pthread_create ignores TEXT);
//                       N+ fails the Nth call and every one after it
//   truncate:N:SIZE:TEXT  before the Nth read of such a file, it is cut to
//                       SIZE bytes (as another process would cut it)
//   rewrite:N:0:TEXT    before the Nth read, every byte of it is inverted in
//                       place: the same size, other bytes
//   slow:MS:TEXT        every read and write of such a file first sleeps MS ms
// A descriptor's name is the one it was opened with; 0, 1 and 2 are
// "<stdin>", "<stdout>" and "<stderr>"; a file made without a name
// (O_TMPFILE) is "FOLDER/.targa-unnamed".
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

enum {
  kRead,
  kWrite,
  kFsync,
  kClose,
  kRename,
  kUnlink,
  kLink,
  kTmpfile,
  kThread,
  kTruncate,
  kRewrite,
  kSlow,
  kCalls
};
static const char* const kNames[kCalls] = {"read",           "write",    "fsync",   "close",
                                           "rename",         "unlink",   "link",    "tmpfile",
                                           "pthread_create", "truncate", "rewrite", "slow"};

struct Fault {
  int call;
  long n;     // the call that fails; for slow, the milliseconds
  int from;   // N+: the Nth call and every one after it
  int error;  // for truncate, the size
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
    char call[24] = {0};
    if (strncmp(item, "slow:", 5) == 0) {
      if (sscanf(item, "slow:%ld:%255s", &s.n, s.text) != 2) continue;
      s.call = kSlow;
    } else {
      char n[24] = {0};
      if (sscanf(item, "%23[^:]:%23[^:]:%d:%255s", call, n, &s.error, s.text) != 4) continue;
      s.n = strtol(n, NULL, 10);
      s.from = strchr(n, '+') != NULL;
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

static void Change(int how, long size, const char* name);

// 0, or the errno the call fails with.
static int Fault(int call, const char* name) {
  pthread_mutex_lock(&gLock);
  Load();
  int error = 0;
  long sleepFor = 0;
  int change = -1;
  long size = 0;
  for (int i = 0; i < gFaultCount; ++i) {
    struct Fault* s = &gFaults[i];
    if (call != kThread && strstr(name, s->text) == NULL) continue;
    if (s->call == kSlow && (call == kWrite || call == kRead)) sleepFor = s->n;
    if ((s->call == kTruncate || s->call == kRewrite) && call == kRead && ++s->seen == s->n) {
      change = s->call;
      size = s->error;
    }
    if (s->call == call && (++s->seen == s->n || (s->from && s->seen > s->n))) error = s->error;
  }
  pthread_mutex_unlock(&gLock);
  if (change >= 0) Change(change, size, name);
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

// Cuts the file `name` to `size` bytes, or inverts every byte of it, through
// a descriptor of its own: what another process would do to it.
static void Change(int how, long size, const char* name) {
  static int (*realOpen)(const char*, int, ...);
  RESOLVE(realOpen, "open");
  if (how == kTruncate) {
    (void)!truncate(name, size);
    return;
  }
  const int fd = realOpen(name, O_RDWR);
  if (fd < 0) return;
  unsigned char block[65536];
  for (off_t at = 0;;) {
    static ssize_t (*realPread)(int, void*, size_t, off_t);
    RESOLVE(realPread, "pread");
    const ssize_t n = realPread(fd, block, sizeof block, at);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) block[i] = (unsigned char)~block[i];
    if (pwrite(fd, block, (size_t)n, at) != n) break;
    at += n;
  }
  static int (*realClose)(int);
  RESOLVE(realClose, "close");
  realClose(fd);
}

static int Opened(int fd, const char* path, int flags) {
  if (fd < 0) return fd;
  if ((flags & __O_TMPFILE) == __O_TMPFILE) {
    char unnamed[4200];
    snprintf(unnamed, sizeof unnamed, "%s/.targa-unnamed", path);
    Remember(fd, unnamed);
  } else {
    Remember(fd, path);
  }
  return fd;
}

// An open with O_TMPFILE that the tests make fail; 0 for any other.
static int RefusedUnnamed(const char* path, int flags) {
  if ((flags & __O_TMPFILE) != __O_TMPFILE) return 0;
  return Fault(kTmpfile, path);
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
  const int refused = RefusedUnnamed(path, flags);
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  return Opened(real(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static int (*real)(const char*, int, ...);
  RESOLVE(real, "open64");
  const int refused = RefusedUnnamed(path, flags);
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  return Opened(real(path, flags, mode), path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static int (*real)(int, const char*, int, ...);
  RESOLVE(real, "openat");
  const int refused = RefusedUnnamed(path, flags);
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  return Opened(real(dir, path, flags, mode), path, flags);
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

int unlink(const char* path) {
  const int error = Fault(kUnlink, path);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(const char*);
  RESOLVE(real, "unlink");
  return real(path);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  const int error = Fault(kLink, to);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, const char*, int, const char*, int);
  RESOLVE(real, "linkat");
  return real(fromDir, from, toDir, to, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
  const int error = Fault(kThread, "");
  if (error != 0) return error;
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  RESOLVE(real, "pthread_create");
  return real(thread, attributes, run, argument);
}
