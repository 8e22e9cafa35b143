// The utility library's file and memory routines over real files: POSIX
// descriptors, or Windows file handles.
#include "platform/pluginlib/PluginLib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

#if defined(_WIN32)
// A new file, gone when closed.
class TempFd {
 public:
  TempFd() {
    const std::string name =
        (std::filesystem::temp_directory_path() /
         ("pluginlib" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_)))
            .string();
    file_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  ~TempFd() { CloseHandle(file_); }
  uint32_t ref() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file_)); }

 private:
  HANDLE file_;
  static inline int count_ = 0;
};
#else
class TempFd {
 public:
  TempFd() {
    char name[] = "/tmp/pluginlibXXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
  }
  ~TempFd() { close(fd_); }
  uint32_t ref() const { return static_cast<uint32_t>(fd_); }

 private:
  int fd_;
};
#endif

TEST(PluginLib, ReadPastTheEndFillsZerosNeverStaleBytes) {
  TempFd f;
  const char text[] = "abcdef";
  int32_t count = 6;
  ASSERT_EQ(FSWrite(f.ref(), &count, text), 0);
  ASSERT_EQ(SetFPos(f.ref(), 0, 2), 0);
  uint8_t buffer[10];
  std::memset(buffer, 0x77, sizeof buffer);
  count = 10;
  FSRead(f.ref(), &count, buffer);
  EXPECT_EQ(count, 4);
  const uint8_t expected[10] = {'c', 'd', 'e', 'f', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, 10), 0);
  int32_t length = 0;
  EXPECT_EQ(GetEOF(f.ref(), &length), 0);
  EXPECT_EQ(length, 6);
}

TEST(PluginLib, PositionsAndBadReferences) {
  TempFd f;
  EXPECT_NE(SetFPos(f.ref(), 0, -1), 0);
  EXPECT_NE(SetFPos(f.ref(), 1, 0), 0) << "only positions from the start are known";
  int32_t length = 0;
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
  for (int i = 0; i < 64; ++i) clear[i] = static_cast<uint8_t>(i);
  BlockMoveData(clear, plain, 64);
  EXPECT_EQ(std::memcmp(clear, plain, 64), 0);
  EXPECT_EQ(NewPtr(-1), nullptr);
  DisposePtr(clear);
  DisposePtr(plain);
  DisposePtr(nullptr);
}

}  // namespace
