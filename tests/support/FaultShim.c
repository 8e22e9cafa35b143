// Fault injection for the command's tests, preloaded into it
// (LD_PRELOAD): the Nth call of read, write, pwrite, ftruncate, fsync, close,
// open, rename, renameat2, unlink, link, fchown, fchmod or of an unnamed
// file's creation on a file whose name holds a given text fails with a given
// errno; the Nth thread creation fails; a file is cut or rewritten at its Nth
// read; reads and writes can be slowed down; the command can be held at a
// call until the test lets it go on, to catch it in the middle of its work;
// and a file's reads and writes can be held for good, for a test that stops
// the command there.
//
// TARGA_FAULTS holds faults separated by commas:
//   CALL:N:ERRNO:TEXT   the Nth CALL on a file whose name holds TEXT fails
//                       (read counts pread too; pwrite counts pwrite64;
//                       close closes, then fails;
//                       open counts open and openat; tmpfile is an open with
//                       O_TMPFILE in a folder whose name holds TEXT; link
//                       matches the new name; rename (rename, renameat and
//                       renameat2) and renameat2 (that call alone) match the
//                       source; unlink counts unlinkat too;
//                       pthread_create ignores TEXT); N+ fails the Nth call
//                       and every one after it
//   truncate:N:SIZE:TEXT  before the Nth read of such a file, it is cut to
//                       SIZE bytes (as another process would cut it)
//   rewrite:N:0:TEXT    before the Nth read, every byte of it is inverted in
//                       place: the same size, other bytes
//   slow:MS:TEXT        every read and write of such a file first sleeps MS ms
//   pause:CALL:N:TEXT   before the Nth CALL on such a file, the command waits
//                       for the test: it opens the FIFO $TARGA_PAUSE_FIFO for
//                       reading (the test's open for writing returns once it
//                       is there) and reads a byte from it (the test writes
//                       one to let it go on); the call is then made
//   hold:N:CALL:TEXT    from the Nth file opened whose name holds TEXT on, the
//                       CALLth read or write of each such file, and every one
//                       after it, waits until the process ends
// A descriptor's name is the one it was opened with, after the name of the
// folder it was opened in (openat); 0, 1 and 2 are "<stdin>", "<stdout>" and
// "<stderr>"; a file made without a name (O_TMPFILE) is
// "FOLDER/.targa-unnamed".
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
  kOpen,
  kRename,
  kRenameat2,
  kUnlink,
  kLink,
  kFchown,
  kFchmod,
  kPwrite,
  kFtruncate,
  kTmpfile,
  kThread,
  kTruncate,
  kRewrite,
  kSlow,
  kPause,
  kHold,
  kCalls
};
static const char* const kNames[kCalls] = {
    "read",           "write",    "fsync",   "close",  "open",   "rename",    "renameat2",
    "unlink",         "link",     "fchown",  "fchmod", "pwrite", "ftruncate", "tmpfile",
    "pthread_create", "truncate", "rewrite", "slow",   "pause",  "hold"};

struct Fault {
  int call;
  long n;      // the call that fails; for slow, the milliseconds
  int from;    // N+: the Nth call and every one after it
  int error;   // for truncate, the size; for hold, the call that waits
  int pauses;  // pause: the call it waits before
  char text[256];
  long seen;  // for hold, the files opened
};

static struct Fault gFaults[16];
static int gFaultCount = -1;
static char* gNames[4096];
// For a held file, its call that waits (0 for any other file), and its calls so far.
static long gHoldAt[4096];
static long gCalls[4096];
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
    } else if (strncmp(item, "pause:", 6) == 0) {
      if (sscanf(item, "pause:%23[^:]:%ld:%255s", call, &s.n, s.text) != 3) continue;
      s.call = kPause;
      s.pauses = -1;
      for (int c = 0; c < kTruncate; ++c)
        if (strcmp(call, kNames[c]) == 0) s.pauses = c;
      if (s.pauses < 0) continue;
    } else if (strncmp(item, "hold:", 5) == 0) {
      if (sscanf(item, "hold:%ld:%d:%255s", &s.n, &s.error, s.text) != 3) continue;
      s.call = kHold;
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
static void Pause(void);

// 0, or the errno the call fails with.
static int Fault(int call, const char* name) {
  pthread_mutex_lock(&gLock);
  Load();
  int error = 0;
  long sleepFor = 0;
  int change = -1;
  long size = 0;
  int pause = 0;
  for (int i = 0; i < gFaultCount; ++i) {
    struct Fault* s = &gFaults[i];
    if (call != kThread && strstr(name, s->text) == NULL) continue;
    if (s->call == kSlow && (call == kWrite || call == kRead)) sleepFor = s->n;
    if ((s->call == kTruncate || s->call == kRewrite) && call == kRead && ++s->seen == s->n) {
      change = s->call;
      size = s->error;
    }
    if (s->call == kPause && s->pauses == call && ++s->seen == s->n) pause = 1;
    if (s->call == call && (++s->seen == s->n || (s->from && s->seen > s->n))) error = s->error;
  }
  pthread_mutex_unlock(&gLock);
  if (pause) Pause();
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
  gHoldAt[fd] = 0;
  pthread_mutex_unlock(&gLock);
}

// A file just opened as `fd`: counted by each hold whose text its name holds.
static void CountOpened(int fd, const char* name) {
  if (fd < 0 || fd >= 4096) return;
  pthread_mutex_lock(&gLock);
  Load();
  gHoldAt[fd] = 0;
  gCalls[fd] = 0;
  for (int i = 0; i < gFaultCount; ++i) {
    struct Fault* s = &gFaults[i];
    if (s->call == kHold && strstr(name, s->text) != NULL && ++s->seen >= s->n && !gHoldAt[fd])
      gHoldAt[fd] = s->error;
  }
  pthread_mutex_unlock(&gLock);
}

// Waits for good when this read or write of `fd` is one a hold stops at:
// only the end of the process ends it (a signal that cuts a sleep short
// finds it asleep again).
static void Hold(int fd) {
  if (fd < 0 || fd >= 4096) return;
  pthread_mutex_lock(&gLock);
  const int held = gHoldAt[fd] != 0 && ++gCalls[fd] >= gHoldAt[fd];
  pthread_mutex_unlock(&gLock);
  while (held) {
    struct timespec t = {1, 0};
    nanosleep(&t, NULL);
  }
}

// The next definition of `name` (the C library's) into the function pointer `fn`.
#define RESOLVE(fn, name)                   \
  do {                                      \
    if (fn == NULL) {                       \
      void* found = dlsym(RTLD_NEXT, name); \
      memcpy(&fn, &found, sizeof fn);       \
    }                                       \
  } while (0)

// Waits for the test: its open of the FIFO for writing, then its byte.
static void Pause(void) {
  static int (*realOpen)(const char*, int, ...);
  static ssize_t (*realRead)(int, void*, size_t);
  static int (*realClose)(int);
  RESOLVE(realOpen, "open");
  RESOLVE(realRead, "read");
  RESOLVE(realClose, "close");
  const char* fifo = getenv("TARGA_PAUSE_FIFO");
  if (fifo == NULL) return;
  const int fd = realOpen(fifo, O_RDONLY);
  if (fd < 0) return;
  char byte;
  while (realRead(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  realClose(fd);
}

// The name of `path` opened relative to the folder open on `dir`.
static void JoinAt(int dir, const char* path, char* out, size_t size) {
  const char* folder = dir == AT_FDCWD || path[0] == '/' ? "" : NameOf(dir);
  if (*folder == '\0') {
    snprintf(out, size, "%s", path);
  } else if (strcmp(path, ".") == 0) {
    snprintf(out, size, "%s", folder);
  } else {
    const size_t n = strlen(folder);
    snprintf(out, size, "%s%s%s", folder, n > 0 && folder[n - 1] == '/' ? "" : "/", path);
  }
}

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

static int Opened(int fd, const char* name, int flags) {
  if (fd < 0) return fd;
  if ((flags & __O_TMPFILE) == __O_TMPFILE) {
    char unnamed[4400];
    snprintf(unnamed, sizeof unnamed, "%.4200s/.targa-unnamed", name);
    Remember(fd, unnamed);
    CountOpened(fd, unnamed);
  } else {
    Remember(fd, name);
    CountOpened(fd, name);
  }
  return fd;
}

// The errno an open of `name` fails with, or 0: one with O_TMPFILE counts as
// tmpfile, any other as open.
static int RefusedOpen(const char* name, int flags) {
  return Fault((flags & __O_TMPFILE) == __O_TMPFILE ? kTmpfile : kOpen, name);
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

typedef int (*OpenAtCall)(int, const char*, int, ...);

static int OpenAt(OpenAtCall real, int dir, const char* path, int flags, mode_t mode) {
  char name[4200];
  JoinAt(dir, path, name, sizeof name);
  const int refused = RefusedOpen(name, flags);
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  return Opened(real(dir, path, flags, mode), name, flags);
}

int open(const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static OpenAtCall real;
  RESOLVE(real, "openat");
  return OpenAt(real, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static OpenAtCall real;
  RESOLVE(real, "openat64");
  return OpenAt(real, AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static OpenAtCall real;
  RESOLVE(real, "openat");
  return OpenAt(real, dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list a;
  va_start(a, flags);
  const mode_t mode = ModeOf(flags, a);
  va_end(a);
  static OpenAtCall real;
  RESOLVE(real, "openat64");
  return OpenAt(real, dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
  Hold(fd);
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
  Hold(fd);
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
  Hold(fd);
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
  Hold(fd);
  const int error = Fault(kWrite, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static ssize_t (*real)(int, const void*, size_t);
  RESOLVE(real, "write");
  return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  const int error = Fault(kPwrite, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static ssize_t (*real)(int, const void*, size_t, off_t);
  RESOLVE(real, "pwrite");
  return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  const int error = Fault(kPwrite, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static ssize_t (*real)(int, const void*, size_t, off_t);
  RESOLVE(real, "pwrite64");
  return real(fd, buffer, size, offset);
}

int ftruncate(int fd, off_t size) {
  const int error = Fault(kFtruncate, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, off_t);
  RESOLVE(real, "ftruncate");
  return real(fd, size);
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

// The errno a call on `path` opened relative to `dir` fails with, or 0.
static int FaultAt(int call, int dir, const char* path) {
  char name[4200];
  JoinAt(dir, path, name, sizeof name);
  return Fault(call, name);
}

int rename(const char* from, const char* to) {
  const int error = FaultAt(kRename, AT_FDCWD, from);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(const char*, const char*);
  RESOLVE(real, "rename");
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  const int error = FaultAt(kRename, fromDir, from);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, const char*, int, const char*);
  RESOLVE(real, "renameat");
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  int error = FaultAt(kRenameat2, fromDir, from);
  if (error == 0) error = FaultAt(kRename, fromDir, from);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, const char*, int, const char*, unsigned);
  RESOLVE(real, "renameat2");
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  const int error = FaultAt(kUnlink, AT_FDCWD, path);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(const char*);
  RESOLVE(real, "unlink");
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  const int error = FaultAt(kUnlink, dir, path);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, const char*, int);
  RESOLVE(real, "unlinkat");
  return real(dir, path, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  const int error = FaultAt(kLink, toDir, to);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, const char*, int, const char*, int);
  RESOLVE(real, "linkat");
  return real(fromDir, from, toDir, to, flags);
}

int fchown(int fd, uid_t owner, gid_t group) {
  const int error = Fault(kFchown, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, uid_t, gid_t);
  RESOLVE(real, "fchown");
  return real(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
  const int error = Fault(kFchmod, NameOf(fd));
  if (error != 0) {
    errno = error;
    return -1;
  }
  static int (*real)(int, mode_t);
  RESOLVE(real, "fchmod");
  return real(fd, mode);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
  const int error = Fault(kThread, "");
  if (error != 0) return error;
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  RESOLVE(real, "pthread_create");
  return real(thread, attributes, run, argument);
}
