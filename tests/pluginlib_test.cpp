// The utility library's file and memory routines over real files: POSIX
// descriptors, or Windows file handles.
#include "platform/pluginlib/PluginLib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

#if defined(_WIN32)
// A new file, gone when closed.
class TempFd {
 public:
  TempFd() {
    // The process id keeps names apart between test processes, the counter within one process;
    // CREATE_NEW fails on a name that is already taken.
    const std::string name =
        (std::filesystem::temp_directory_path() /
         ("pluginlib" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_)))
            .string();
    file_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  ~TempFd() { CloseHandle(file_); }
  // Windows handles have 32 significant bits even in a 64-bit process, so narrowing to the
  // library's reference type keeps the whole value.
  uint32_t ref() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file_)); }

 private:
  HANDLE file_;
  static inline int count_ = 0;
};

// A file that can be written and not read.
class WriteOnlyFd {
 public:
  WriteOnlyFd() {
    const std::string name = (std::filesystem::temp_directory_path() /
                              ("pluginlib-wo" + std::to_string(GetCurrentProcessId())))
                                 .string();
    // Without GENERIC_READ the system refuses to read through this handle, which gives the tests a
    // real read error without an injected fault.
    file_ = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  ~WriteOnlyFd() { CloseHandle(file_); }
  uint32_t ref() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file_)); }

 private:
  HANDLE file_;
};

// A pipe: reads from it come back short when the writer is slow.
class Pipe {
 public:
  Pipe() { CreatePipe(&read_, &write_, nullptr, 0); }
  ~Pipe() {
    CloseHandle(read_);
    CloseWriter();
  }
  uint32_t reader() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(read_)); }
  bool Write(const char* bytes, int count) {
    DWORD done = 0;
    return WriteFile(write_, bytes, static_cast<DWORD>(count), &done, nullptr) &&
           done == static_cast<DWORD>(count);
  }
  // True once the reader has taken every byte written.
  bool Drained() const {
    DWORD waiting = 0;
    return PeekNamedPipe(read_, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0;
  }
  void CloseWriter() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};
#else
class TempFd {
 public:
  TempFd() {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/pluginlibXXXXXX";
    fd_ = mkstemp(name);
    // The name goes at once, but the file lives until the descriptor closes, so nothing is left
    // behind if the test stops midway.
    unlink(name);
  }
  ~TempFd() { close(fd_); }
  uint32_t ref() const { return static_cast<uint32_t>(fd_); }

 private:
  int fd_;
};

class WriteOnlyFd {
 public:
  WriteOnlyFd() {
    char name[] = "/tmp/pluginlibXXXXXX";
    // mkstemp opens for reading and writing, so that descriptor is dropped and the file is opened
    // again by name for writing alone. The unlink has to come after that second open.
    close(mkstemp(name));
    fd_ = open(name, O_WRONLY);
    unlink(name);
  }
  ~WriteOnlyFd() { close(fd_); }
  uint32_t ref() const { return static_cast<uint32_t>(fd_); }

 private:
  int fd_;
};

class Pipe {
 public:
  Pipe() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close(fds_[0]);
    CloseWriter();
  }
  uint32_t reader() const { return static_cast<uint32_t>(fds_[0]); }
  bool Write(const char* bytes, int count) {
    return write(fds_[1], bytes, static_cast<size_t>(count)) == count;
  }
  // True once the reader has taken every byte written.
  bool Drained() const {
    int waiting = 0;
    return ioctl(fds_[0], FIONREAD, &waiting) == 0 && waiting == 0;
  }
  void CloseWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};
#endif

TEST(PluginLib, ReadPastTheEndFillsZerosNeverStaleBytes) {
  TempFd f;
  const char text[] = "abcdef";
  int32_t count = 6;
  ASSERT_EQ(FSWrite(f.ref(), &count, text), 0);
  // From position 2, four of the six bytes remain: a read of 10 must report 4 and clear the other
  // six.
  ASSERT_EQ(SetFPos(f.ref(), 0, 2), 0);
  uint8_t buffer[10];
  // A mark that is neither zero nor file text, so bytes the read leaves untouched show up in the
  // comparison.
  std::memset(buffer, 0x77, sizeof buffer);
  count = 10;
  EXPECT_EQ(FSRead(f.ref(), &count, buffer), PluginLibEndOfFile);
  EXPECT_EQ(count, 4);
  const uint8_t expected[10] = {'c', 'd', 'e', 'f', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, 10), 0);
  int32_t length = 0;
  EXPECT_EQ(GetEOF(f.ref(), &length), 0);
  EXPECT_EQ(length, 6);
  // All there: no end; at the end: nothing, and the end.
  ASSERT_EQ(SetFPos(f.ref(), 0, 0), 0);
  count = 6;
  EXPECT_EQ(FSRead(f.ref(), &count, buffer), 0);
  EXPECT_EQ(count, 6);
  count = 3;
  EXPECT_EQ(FSRead(f.ref(), &count, buffer), PluginLibEndOfFile);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(PluginLibTakeReadError(), 0) << "the end of a file is no read error";
}

TEST(PluginLib, ShortReadsAreReadOnNotTakenForTheEnd) {
  Pipe p;
  // The writer gives the bytes in three pieces, each once the reader has
  // taken the one before: every read but the last comes back short.
  std::atomic<bool> readerDone{false};
  std::thread writer([&p, &readerDone] {
    for (const char* piece : {"abc", "defg", "hij"}) {
      EXPECT_TRUE(p.Write(piece, static_cast<int>(std::strlen(piece))));
      while (!p.Drained() && !readerDone) std::this_thread::yield();
    }
    p.CloseWriter();
  });
  char buffer[10] = {};
  int32_t count = 10;
  const int16_t result = FSRead(p.reader(), &count, buffer);
  readerDone = true;
  writer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  count = 4;
  EXPECT_EQ(FSRead(p.reader(), &count, buffer), PluginLibEndOfFile) << "the writer has gone";
  EXPECT_EQ(count, 0);
}

TEST(PluginLib, ReadErrorsAreToldFromTheEnd) {
  WriteOnlyFd f;
  const char text[] = "abcdef";
  int32_t count = 6;
  ASSERT_EQ(FSWrite(f.ref(), &count, text), 0);
  ASSERT_EQ(SetFPos(f.ref(), 0, 0), 0);
  // Takes away any error left by earlier reads, so the check below sees the one made here.
  PluginLibTakeReadError();
  uint8_t buffer[6];
  std::memset(buffer, 0x77, sizeof buffer);
  count = 6;
  EXPECT_EQ(FSRead(f.ref(), &count, buffer), PluginLibIoError);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(std::memcmp(buffer, "\0\0\0\0\0\0", 6), 0) << "no stale bytes after a failure";
  EXPECT_EQ(PluginLibTakeReadError(), PluginLibIoError);
  EXPECT_EQ(PluginLibTakeReadError(), 0) << "taken once";
}

TEST(PluginLib, ReadFaultHitsTheNthRead) {
  TempFd f;
  const char text[] = "abcdef";
  int32_t count = 6;
  ASSERT_EQ(FSWrite(f.ref(), &count, text), 0);
  ASSERT_EQ(SetFPos(f.ref(), 0, 0), 0);
  // Counting starts here: the next read succeeds, the second fails, and the third goes through
  // again.
  PluginLibFailReadAt(2);
  char buffer[2];
  count = 2;
  EXPECT_EQ(FSRead(f.ref(), &count, buffer), 0);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  count = 2;
  EXPECT_EQ(FSRead(f.ref(), &count, buffer), PluginLibIoError);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(std::string(buffer, 2), std::string(2, '\0'));
  count = 2;
  EXPECT_EQ(FSRead(f.ref(), &count, buffer), 0) << "one fault only";
  EXPECT_EQ(std::string(buffer, 2), "cd") << "the failed read read nothing";
  // The error is still held although a later read succeeded: taking it clears it, success does
  // not.
  EXPECT_EQ(PluginLibTakeReadError(), PluginLibIoError);
}

TEST(PluginLib, PositionsAndBadReferences) {
  TempFd f;
  EXPECT_NE(SetFPos(f.ref(), 0, -1), 0);
  EXPECT_NE(SetFPos(f.ref(), 1, 0), 0) << "only positions from the start are known";
  int32_t length = 0;
  // Read as a signed 32-bit descriptor this is -16, which no open file can have.
  EXPECT_NE(GetEOF(0xFFFFFFF0u, &length), 0);
  int32_t count = 1;
  const char c = 'x';
  EXPECT_NE(FSWrite(0xFFFFFFF0u, &count, &c), 0);
}

TEST(PluginLib, WriteFaultHitsTheNthWrite) {
  TempFd f;
  PluginLibFailWriteAt(2);
  const char c = 'x';
  int32_t count = 1;
  EXPECT_EQ(FSWrite(f.ref(), &count, &c), 0);
  count = 1;
  EXPECT_EQ(FSWrite(f.ref(), &count, &c), PluginLibDiskFull);
  count = 1;
  EXPECT_EQ(FSWrite(f.ref(), &count, &c), 0) << "one fault only";
}

TEST(PluginLib, MemoryRoutines) {
  auto* clear = static_cast<uint8_t*>(NewPtrClear(64));
  ASSERT_NE(clear, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(clear[i], 0);
  auto* plain = static_cast<uint8_t*>(NewPtr(64));
  ASSERT_NE(plain, nullptr);
  // Distinct values in all 64 places, so a copy that is shifted or cut short cannot compare equal.
  for (int i = 0; i < 64; ++i) clear[i] = static_cast<uint8_t>(i);
  BlockMoveData(clear, plain, 64);
  EXPECT_EQ(std::memcmp(clear, plain, 64), 0);
  // A negative size must give null rather than turn into a huge unsigned request.
  EXPECT_EQ(NewPtr(-1), nullptr);
  DisposePtr(clear);
  DisposePtr(plain);
  DisposePtr(nullptr);
}

}  // namespace
