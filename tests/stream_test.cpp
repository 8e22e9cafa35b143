// The stream's file access, checked call by call against a recording layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>

#include "format/Footer.h"
#include "format/Header.h"
#include "platform/pluginlib/PluginLib.h"
#include "plugin/frame/TargaGlobals.h"
#include "plugin/stream/TargaStream.h"
#include "plugin/targa/DocumentInfo.h"
#include "plugin/targa/TargaWrite.h"
#include "support/RecordingFiles.h"

using recording::File;
using recording::FileCall;

namespace {

// Offsets below are written as a multiple of N plus a few bytes, which shows on which side of a
// buffer boundary a position lies.
constexpr int32_t N = kStreamBufferSize;

// The i / 251 term keeps buffers distinguishable. N is 62 * 256, so i * 7 alone would repeat
// exactly from one buffer to the next and a read from the wrong buffer would still compare equal.
// With the term, byte 0 is 0 and byte N is 63.
std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Each test has to close its streams itself, because TearDown counts the blocks still allocated.
// An ASSERT that returns before the close therefore also shows up as a leak.
class StreamTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(File().liveBlocks, 0) << "the stream leaked a block"; }
  // Hands over the recorded calls and empties the log, so the next expectation sees just what
  // happened since. Each call is compared as operation, file offset and byte count: 'S' positions
  // (count 0), 'R' reads and 'W' writes.
  std::vector<FileCall> TakeCalls() {
    auto calls = File().calls;
    File().calls.clear();
    return calls;
  }
};

// 31 * 512 = 15872. Expectations written in terms of N move along with the constant, so the number
// itself is pinned here.
TEST_F(StreamTest, BufferSizeIsThirtyOneUnits) { EXPECT_EQ(kStreamBufferSize, 15872); }

TEST_F(StreamTest, ReadingOpensWithTwoAlignedBuffers) {
  recording::Reset(Counting(100000));
  TargaStream* s = StreamOpen(3, kStreamReading);
  ASSERT_NE(s, nullptr);
  // Opening fills the current buffer from 0 and the read-ahead buffer from N, yet the stream
  // position stays 0.
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'S', 0, 0}, {'R', 0, N}, {'R', N, N}}));
  EXPECT_EQ(StreamTell(s), 0);
  // A read across both buffers costs one more read of the next buffer.
  std::vector<uint8_t> out(N + 100);
  int32_t count = static_cast<int32_t>(out.size());
  EXPECT_EQ(StreamRead(s, &count, out.data()), 0);
  EXPECT_EQ(count, N + 100);
  EXPECT_EQ(std::vector<uint8_t>(File().bytes.begin(), File().bytes.begin() + N + 100), out);
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'R', 2 * N, N}}));
  StreamClose(s);
  EXPECT_TRUE(TakeCalls().empty()) << "closing a reading stream touches no file";
}

// The window is the current buffer plus the read-ahead buffer. A seek inside the current one is
// free, a seek into the second costs one read of the buffer after it, and anything outside costs a
// repositioning and two reads.
TEST_F(StreamTest, ReadingSeeksCostWhatTheWindowNeeds) {
  recording::Reset(Counting(10 * N));
  TargaStream* s = StreamOpen(3, kStreamReading);
  TakeCalls();
  struct Case {
    int32_t target;
    std::vector<FileCall> calls;
  };
  // The order matters, as each case starts from the window the previous one left. After N + 5 the
  // window covers N up to 3N, so N + 1 is free and 2N + 3 needs just the buffer at 3N. The last
  // case starts from the window 0 up to 2N, and its target 3N + 1 is rounded down to the boundary
  // 3N before reading.
  const Case cases[] = {
      {0, {}},                                       // the current position
      {100, {}},                                     // forwards in the current buffer
      {10, {}},                                      // backwards in the current buffer
      {N + 5, {{'R', 2 * N, N}}},                    // into the read-ahead buffer
      {N + 1, {}},                                   // backwards in the new current one
      {2 * N + 3, {{'R', 3 * N, N}}},                // into the next read-ahead buffer
      {5, {{'S', 0, 0}, {'R', 0, N}, {'R', N, N}}},  // behind the window
      {3 * N + 1, {{'S', 3 * N, 0}, {'R', 3 * N, N}, {'R', 4 * N, N}}},  // beyond it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamSeek(s, 0, c.target), 0);
    EXPECT_EQ(TakeCalls(), c.calls) << "seek to " << c.target;
    EXPECT_EQ(StreamTell(s), c.target);
    uint8_t byte = 0;
    int32_t one = 1;
    EXPECT_EQ(StreamRead(s, &one, &byte), 0);
    EXPECT_EQ(byte, File().bytes[static_cast<size_t>(c.target)]) << "seek to " << c.target;
    // Undoes the one-byte read with a relative seek. No target is the last byte of its buffer, so
    // neither the read nor this step back leaves the buffer, and no extra call leaks into the next
    // case's expectation.
    ASSERT_EQ(StreamSeek(s, 1, -1), 0);
  }
  StreamClose(s);
}

TEST_F(StreamTest, LongReadsMakeTheSameFileReadsAsShortOnes) {
  const auto bytes = Counting(12 * N + 50);
  // With the 3-byte head the long read ends at length: 3 bytes before a boundary, 7 bytes after
  // one, or exactly on one (9N). Where it ends 3 bytes short, the 100-byte tail has to cross the
  // boundary. The file is long enough that read-ahead for the longest case, up to 11N, still gets
  // full buffers.
  for (int32_t length : {3 * N - 3, 3 * N + 7, 5 * N - 3, 5 * N + 7, 9 * N}) {
    // Buffer by buffer, in small reads ...
    recording::Reset(bytes);
    TargaStream* s = StreamOpen(3, kStreamReading);
    std::vector<uint8_t> small(length + 100);
    for (int32_t at = 0; at < length + 100;) {
      int32_t count = std::min<int32_t>(1000, length + 100 - at);
      ASSERT_EQ(StreamRead(s, &count, small.data() + at), 0);
      at += count;
    }
    // Taken before the close, so the list covers the open and the reads; the long variant is
    // collected at the same point to stay comparable.
    const auto expected = TakeCalls();
    StreamClose(s);
    // ... and in one long read after a few bytes, then the rest.
    recording::Reset(bytes);
    s = StreamOpen(3, kStreamReading);
    std::vector<uint8_t> large(length + 100);
    int32_t head = 3, body = length - 3, tail = 100;
    ASSERT_EQ(StreamRead(s, &head, large.data()), 0);
    ASSERT_EQ(StreamRead(s, &body, large.data() + 3), 0);
    ASSERT_EQ(StreamRead(s, &tail, large.data() + length), 0);
    EXPECT_EQ(body, length - 3);
    EXPECT_EQ(TakeCalls(), expected) << "length " << length;
    EXPECT_EQ(large, small) << "length " << length;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length + 100), large);
    EXPECT_EQ(StreamTell(s), length + 100);
    StreamClose(s);
  }
}

// Both buffer fills ask for N bytes from a 40-byte file, so the open itself already meets the end
// and must still succeed.
TEST_F(StreamTest, ShortFileDeliversItsBytes) {
  recording::Reset(Counting(40));
  TargaStream* s = StreamOpen(3, kStreamReading);
  ASSERT_NE(s, nullptr);
  uint8_t out[40];
  int32_t count = 40;
  EXPECT_EQ(StreamRead(s, &count, out), 0);
  EXPECT_EQ(0, memcmp(out, File().bytes.data(), 40));
  EXPECT_EQ(StreamSize(s), 40);
  StreamClose(s);
}

// The buffer is flushed as soon as it is full, not when the next byte arrives. The close then has
// nothing left and makes no call, unlike the close of a stream that was never written to.
TEST_F(StreamTest, WritingAFullBufferWritesItAtOnce) {
  recording::Reset();
  TargaStream* s = StreamOpen(3, kStreamWriting);
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'S', 0, 0}}));
  auto data = Counting(N);
  EXPECT_EQ(StreamWrite(s, N, data.data()), 0);
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'W', 0, N}}));
  StreamClose(s);
  EXPECT_TRUE(TakeCalls().empty()) << "nothing was pending";
  EXPECT_EQ(File().bytes, data);
}

// A buffer holds one contiguous stretch of the file, so the seek must first flush the 10 bytes at
// 0 and then position to 2. The close writes the two new bytes there. Bytes 4 to 9 survive, since
// closing does not cut the file at the stream position.
TEST_F(StreamTest, WritingSeekWritesPendingBytesThenTheRestAtClose) {
  recording::Reset();
  TargaStream* s = StreamOpen(3, kStreamWriting);
  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t two[2] = {0xAA, 0xBB};
  EXPECT_EQ(StreamWrite(s, 10, ten), 0);
  EXPECT_EQ(StreamSeek(s, 0, 2), 0);
  EXPECT_EQ(StreamWrite(s, 2, two), 0);
  StreamClose(s);
  EXPECT_EQ(TakeCalls(),
            (std::vector<FileCall>{{'S', 0, 0}, {'W', 0, 10}, {'S', 2, 0}, {'W', 2, 2}}));
  EXPECT_EQ(File().bytes, (std::vector<uint8_t>{0, 1, 0xAA, 0xBB, 4, 5, 6, 7, 8, 9}));
}

// Closing an untouched writing stream still issues one write, of zero bytes.
TEST_F(StreamTest, OpenAndCloseWritesNothingOnce) {
  recording::Reset();
  StreamClose(StreamOpen(3, kStreamWriting));
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'S', 0, 0}, {'W', 0, 0}}));
}

TEST_F(StreamTest, SeekToCurrentPositionAndEmptyTransfersTouchNothing) {
  recording::Reset(Counting(100));
  for (uint16_t mode : {kStreamReading, kStreamWriting}) {
    TargaStream* s = StreamOpen(3, mode);
    TakeCalls();
    uint8_t b = 0;
    // The count is passed by address and comes back as the number of bytes delivered, so a
    // negative request has to return as 0 and not as -5.
    int32_t zero = 0, negative = -5;
    EXPECT_EQ(StreamSeek(s, 0, 0), 0);
    EXPECT_EQ(StreamSeek(s, 1, 0), 0);
    EXPECT_EQ(StreamRead(s, &zero, &b), 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(StreamRead(s, &negative, &b), 0);
    EXPECT_EQ(negative, 0);
    EXPECT_EQ(StreamWrite(s, 0, &b), 0);
    EXPECT_EQ(StreamWrite(s, -1, &b), 0);
    EXPECT_TRUE(TakeCalls().empty()) << "mode " << mode;
    StreamClose(s);
  }
}

// The caller gets the fixed value -1 and not the file layer's own code, here -36.
TEST_F(StreamTest, SizeIsMinusOneWhenTheLengthCannotBeHad) {
  recording::Reset(Counting(10));
  TargaStream* s = StreamOpen(3, kStreamReading);
  File().failGetEOF = -36;
  EXPECT_EQ(StreamSize(s), -1);
  StreamClose(s);
}

TEST_F(StreamTest, OpenWithoutMemoryKeepsNothing) {
  // The open allocates more than once. When the second allocation fails, the first block must be
  // released before nullptr is returned, and the block count is checked in each round to show
  // which failure leaks.
  for (int failing : {1, 2}) {
    recording::Reset(Counting(10));
    File().failNewPtrAt = failing;
    EXPECT_EQ(StreamOpen(3, kStreamReading), nullptr);
    EXPECT_EQ(File().liveBlocks, 0);
  }
}

TEST_F(StreamTest, SeeksOutsideThePositionRangeAreRefused) {
  for (uint16_t mode : {kStreamReading, kStreamWriting}) {
    recording::Reset(Counting(100));
    TargaStream* s = StreamOpen(3, mode);
    TakeCalls();
    EXPECT_NE(StreamSeek(s, 0, -1), 0);
    EXPECT_NE(StreamSeek(s, 1, -1), 0);
    // A target far beyond the 100-byte file is accepted; the limit is the range of a 32-bit
    // position, not the file's length. From here a relative step of 2 would give 2147483648, one
    // more than fits, and must leave the position alone.
    ASSERT_EQ(StreamSeek(s, 0, INT32_MAX - 1), 0);
    EXPECT_NE(StreamSeek(s, 1, 2), 0) << "past 2^31 - 1";
    EXPECT_EQ(StreamTell(s), INT32_MAX - 1);
    StreamClose(s);
  }
}

TEST_F(StreamTest, WritePastTheLargestPositionFails) {
  recording::Reset();
  TargaStream* s = StreamOpen(3, kStreamWriting);
  ASSERT_EQ(StreamSeek(s, 0, INT32_MAX - 3), 0);
  const uint8_t bytes[8] = {};
  // Eight bytes from INT32_MAX - 3 would end 5 past the limit. The whole write is refused with no
  // part of it taken, which is why the following 3 bytes still fit and end exactly at INT32_MAX.
  EXPECT_EQ(StreamWrite(s, 8, bytes), ResultFileBounds);
  EXPECT_EQ(StreamTell(s), INT32_MAX - 3) << "the position did not wrap";
  EXPECT_EQ(StreamWrite(s, 3, bytes), 0) << "up to the limit is fine";
  File().calls.clear();
  File().bytes.clear();  // keep the recording layer from growing a 2 GiB file
  StreamClose(s);
}

TEST_F(StreamTest, FailedWriteStopsTheStream) {
  recording::Reset();
  File().failWriteAt = 1;
  TargaStream* s = StreamOpen(3, kStreamWriting);
  // Three buffers' worth, so that there are later buffers after the failing one through which the
  // stored error can surface in the same call.
  auto data = Counting(3 * N);
  // The first buffer's write fails inside this call; the next buffer fills and
  // reports the stored error.
  EXPECT_EQ(StreamWrite(s, 3 * N, data.data()), PluginLibDiskFull);
  TakeCalls();
  // A writing seek on a failed stream does not position.
  EXPECT_EQ(StreamSeek(s, 0, 5), PluginLibDiskFull);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(StreamCloseChecked(s), PluginLibDiskFull);
  EXPECT_TRUE(TakeCalls().empty()) << "no exchange after an error";
}

TEST_F(StreamTest, AFailedReadDeliversNothingMoreAndReadsNoMore) {
  // Short reads across buffers, seeks into the read-ahead buffer and out of
  // the window, and long reads straight through: every read of the file fails
  // once in turn.
  const auto bytes = Counting(12 * N + 50);
  struct Step {
    int32_t seek;  // -1: read on from where the stream is
    int32_t count;
  };
  const Step steps[] = {{-1, N + 100}, {-1, 5 * N}, {-1, 1000}, {7 * N + 9, 10},
                        {2, 3 * N},    {5 * N, 10}, {-1, 4 * N}};
  int reads = 0;
  // Round k lets the k-th file read fail, and the loop ends with the first round in which no
  // failure is reported. The bound of 100 just stops it if that round does not come.
  for (int failing = 1; failing < 100; ++failing) {
    SCOPED_TRACE(testing::Message() << "read " << failing << " fails");
    recording::Reset(bytes);
    File().failReadAt = failing;
    TargaStream* s = StreamOpen(3, kStreamReading);
    ASSERT_NE(s, nullptr);
    // Holds the first error a seek or read returns. From then on each step must return the same
    // code, and reads must deliver a count of 0.
    int16_t failure = 0;
    for (const Step& step : steps) {
      if (step.seek >= 0) {
        const int16_t code = StreamSeek(s, 0, step.seek);
        if (failure != 0) {
          EXPECT_EQ(code, failure) << "a failed stream stays failed";
        }
        if (failure == 0) failure = code;
        if (failure != 0) continue;
      }
      const int32_t at = StreamTell(s);
      std::vector<uint8_t> out(static_cast<size_t>(step.count));
      int32_t count = step.count;
      const int16_t code = StreamRead(s, &count, out.data());
      if (failure != 0) {
        EXPECT_EQ(code, failure) << "a failed stream stays failed";
        EXPECT_EQ(count, 0);
        continue;
      }
      // The read that first reports the error may still have delivered some bytes, so its count is
      // only bounded, and just that many bytes are compared with the file.
      failure = code;
      if (failure == 0) {
        EXPECT_EQ(count, step.count);
      }
      ASSERT_GE(count, 0);
      ASSERT_LE(count, step.count);
      // What is delivered is the file's own bytes, never those of a failed read.
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + count, bytes.begin() + at));
    }
    // Counts over the whole run, the two reads made by the open included, to match the numbering
    // of failReadAt.
    const int readsMade = static_cast<int>(std::count_if(
        File().calls.begin(), File().calls.end(), [](const FileCall& c) { return c.op == 'R'; }));
    StreamClose(s);
    if (failure == 0) {
      // One past the last read: nothing failed.
      reads = readsMade;
      // Also catches a swallowed error: if read number failing had failed unreported, readsMade
      // would be at least failing and this equality would not hold.
      EXPECT_EQ(failing, reads + 1);
      break;
    }
    EXPECT_EQ(failure, PluginLibIoError);
    EXPECT_EQ(readsMade, failing) << "no read follows the failed one";
  }
  // reads stays 0 unless a round ran through cleanly, so this also proves that the loop finished,
  // with enough reads to have exercised the different paths.
  EXPECT_GE(reads, 12);
}

// The third buffer holds just 50 bytes and the read-ahead after it starts past the end. Neither
// may be stored as an error, or the seek back to 5 would return it.
TEST_F(StreamTest, TheEndOfTheFileIsNoFailure) {
  const auto bytes = Counting(2 * N + 50);
  recording::Reset(bytes);
  TargaStream* s = StreamOpen(3, kStreamReading);
  std::vector<uint8_t> out(bytes.size());
  int32_t count = static_cast<int32_t>(out.size());
  EXPECT_EQ(StreamRead(s, &count, out.data()), 0);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(StreamSeek(s, 0, 5), 0) << "back to the start, past the reads that met the end";
  StreamClose(s);
}

TEST_F(StreamTest, AFailedPositioningAtTheOpenFailsTheFirstTransfer) {
  recording::Reset(Counting(100));
  File().failSetFPos = PluginLibIoError;
  TargaStream* s = StreamOpen(3, kStreamReading);
  ASSERT_NE(s, nullptr);
  uint8_t out[10];
  int32_t count = 10;
  EXPECT_EQ(StreamRead(s, &count, out), PluginLibIoError);
  EXPECT_EQ(count, 0);
  StreamClose(s);
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'S', 0, 0}})) << "nothing read";

  s = StreamOpen(3, kStreamWriting);
  EXPECT_EQ(StreamWrite(s, 10, out), 0) << "held in the buffer";
  EXPECT_EQ(StreamCloseChecked(s), PluginLibIoError);
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'S', 0, 0}})) << "nothing written";

  // A write that reaches the buffer's end reports it at once.
  const std::vector<uint8_t> more(N + 10);
  s = StreamOpen(3, kStreamWriting);
  EXPECT_EQ(StreamWrite(s, N - 1, more.data()), 0);
  EXPECT_EQ(StreamWrite(s, 11, more.data()), PluginLibIoError);
  EXPECT_EQ(StreamCloseChecked(s), PluginLibIoError);
  EXPECT_EQ(TakeCalls(), (std::vector<FileCall>{{'S', 0, 0}})) << "nothing written";
}

// The row encoder takes pixels of 1 to 4 bytes; any other size is refused
// rather than written as nothing.
TEST_F(StreamTest, TheRowEncoderRefusesPixelSizesItHasNoPacketsFor) {
  HostFormatRecord host{};
  TargaDocumentInfo info{};
  // documentInfo is reached through two levels, a pointer to a pointer to the record, so master
  // must stay alive as long as the host record is used.
  void* master = &info;
  host.documentInfo = &master;
  uint8_t coded[64];
  // Twelve bytes make 12 pixels of 1 byte or 3 pixels of 4. The row opens with six equal bytes and
  // goes on with changing ones, so the one-byte case holds both repeated and differing pixels.
  const uint8_t row[12] = {1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7};
  for (uint8_t compressed : {0, 1})
    for (unsigned bytesPerPixel : {0u, 1u, 4u, 5u, 6u}) {
      SCOPED_TRACE(testing::Message() << int(compressed) << " / " << bytesPerPixel);
      recording::Reset();
      TargaGlobals g{};
      g.host = &host;
      g.fileRowBytes = 12;
      g.codedBuffer = coded;
      info.saveCompressed = compressed;
      g.stream = StreamOpen(3, kStreamWriting);
      EncodeRow(&g, row, bytesPerPixel);
      StreamClose(g.stream);
      const bool packs = bytesPerPixel >= 1 && bytesPerPixel <= 4;
      EXPECT_EQ(g.result, packs ? ResultOk : ResultBadParameters);
      // A refused row must leave the file empty in both modes; the close adds no bytes of its own.
      EXPECT_EQ(File().bytes.empty(), !packs);
    }
}

TEST_F(StreamTest, HelpersAreLittleEndianAndKeepTheFirstError) {
  recording::Reset({0x01, 0x02, 0x03, 0x04, 0xFE, 0x34, 0x12, 0x99});
  TargaGlobals g{};
  g.stream = StreamOpen(3, kStreamReading);
  EXPECT_EQ(ReadLong(&g), 0x04030201u);
  EXPECT_EQ(ReadByte(&g), 0xFE);
  EXPECT_EQ(ReadShort(&g), 0x1234);
  EXPECT_EQ(g.result, 0);
  g.result = -5;
  uint8_t byte = 0;
  EXPECT_EQ(ReadBytes(&g, &byte, 1), 0);
  EXPECT_EQ(byte, 0x99);
  EXPECT_EQ(g.result, -5) << "a helper never clears an earlier code";
  StreamClose(g.stream);

  recording::Reset();
  g.result = 0;
  g.stream = StreamOpen(3, kStreamWriting);
  const uint8_t two[2] = {0x34, 0x12};
  WriteBytes(&g, two, 2);
  g.result = -5;
  WriteBytes(&g, two, 1);
  EXPECT_EQ(g.result, -5) << "a helper never clears an earlier code";
  ASSERT_EQ(StreamSeek(g.stream, 0, INT32_MAX), 0);
  g.result = 0;
  WriteBytes(&g, two, 2);
  EXPECT_EQ(g.result, ResultFileBounds);
  File().calls.clear();
  StreamClose(g.stream);
}

// The fewest host services read start and read finish call: handles and
// buffers from the heap.
namespace heap {
Handle NewHandle(int32_t size) { return new void*(std::calloc(size > 0 ? size : 1, 1)); }
void DisposeHandle(Handle handle) {
  std::free(*handle);
  delete handle;
}
std::map<uint32_t, std::vector<uint8_t>> buffers;
int16_t Allocate(int32_t size, uint32_t* id) {
  *id = static_cast<uint32_t>(buffers.size()) + 1;
  while (buffers.count(*id) != 0) ++*id;
  buffers[*id].resize(static_cast<size_t>(size));
  return 0;
}
void* Lock(uint32_t id, uint8_t) { return buffers.at(id).data(); }
void Free(uint32_t id) { buffers.erase(id); }
}  // namespace heap

// A 16 x 16 raw grayscale picture in a file of `length` bytes: the header,
// the pixels, zeros, and the footer when `footer` is set, with `dot` after its
// signature.
std::vector<uint8_t> GrayFile(size_t length, bool footer, uint8_t dot = '.') {
  std::vector<uint8_t> bytes(length, 0);
  tgaformat::Header h{};
  h.imageType = static_cast<uint8_t>(tgaformat::ImageType::Grayscale);
  h.width = 16;
  h.height = 16;
  h.pixelDepth = 8;
  tgaformat::HeaderBytes(h, bytes.data());
  for (size_t i = 0; i < 256; ++i) bytes[tgaformat::kHeaderBytes + i] = static_cast<uint8_t>(i);
  if (footer) tgaformat::FooterBytes(0, 0, bytes.data() + length - tgaformat::kFooterBytes);
  if (footer) bytes[length - 2] = dot;
  return bytes;
}

// Read start's file calls: the open's two buffers and the length, then what
// the footer, the header and the seek to the image data cost. The footer read
// takes its two offsets and its signature, and only after a signature its last
// two bytes: a file without a footer that ends at or one byte past a buffer's
// end never reads the buffer after it, and so never reloads the window for its
// header. A footer whose signature is followed by another byte than "." is
// refused before its last byte is read.
TEST_F(StreamTest, ReadStartReadsAsFarAsTheFooterNeeds) {
  HostBufferProcs procs{};
  procs.allocateProc = heap::Allocate;
  procs.lockProc = heap::Lock;
  procs.freeProc = heap::Free;
  using Calls = std::vector<FileCall>;
  const Calls open = {{'S', 0, 0}, {'R', 0, N}, {'R', N, N}, {'E', 0, 0}};
  const Calls reload = {{'S', 0, 0}, {'R', 0, N}, {'R', N, N}};
  auto then = [&](std::initializer_list<FileCall> more, bool reloads = false) {
    Calls calls = open;
    calls.insert(calls.end(), more);
    if (reloads) calls.insert(calls.end(), reload.begin(), reload.end());
    return calls;
  };
  struct Case {
    int32_t length;
    bool footer;
    Calls calls;
    uint8_t dot = '.';
    int16_t result = ResultOk;
  };
  const Case cases[] = {
      {N - 2, false, open},
      {N - 1, false, open},
      {N, false, open},      // the signature's place ends 2 bytes before the buffer's end
      {N + 1, false, open},  // ... 1 byte before it
      {N + 2, false, then({{'R', 2 * N, N}}, true)},  // ... at it: the next buffer is read
      {N + 3, false, then({{'R', 2 * N, N}}, true)},
      {2 * N - 1, false, then({{'R', 2 * N, N}}, true)},  // the footer in the read-ahead buffer
      {2 * N, false, then({{'R', 2 * N, N}}, true)},
      {2 * N + 1, false, then({{'R', 2 * N, N}}, true)},
      {2 * N + 2, false, then({{'R', 2 * N, N}, {'R', 3 * N, N}}, true)},
      // A footer's last two bytes are read after its signature, at the
      // buffer's end too.
      {N - 1, true, open},
      {N, true, then({{'R', 2 * N, N}}, true)},
      {N + 1, true, then({{'R', 2 * N, N}}, true)},
      {N + 2, true, then({{'R', 2 * N, N}}, true)},
      {N, true, open, ',', ResultCannotRead},
      {N + 1, true, then({{'R', 2 * N, N}}), ',', ResultCannotRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.footer ? " bytes with a footer" : " bytes"));
    recording::Reset(GrayFile(static_cast<size_t>(c.length), c.footer, c.dot));
    HostFormatRecord host{};
    host.newHandleProc = heap::NewHandle;
    host.disposeHandleProc = heap::DisposeHandle;
    host.bufferProcs = &procs;
    host.hostModes = (1 << 1) | (1 << 2) | (1 << 3);
    TargaGlobals g{};
    std::memcpy(g.signature, tgaformat::kSignature, tgaformat::kSignatureBytes);
    g.host = &host;
    ReadStart(&g);
    EXPECT_EQ(g.result, c.result);
    EXPECT_EQ(g.hasFooter, c.footer ? 1 : 0);
    if (c.result == ResultOk) {
      EXPECT_EQ(host.imageColumns, 16);
      EXPECT_EQ(StreamTell(g.stream), static_cast<int32_t>(tgaformat::kHeaderBytes));
    }
    EXPECT_EQ(recording::ToString(TakeCalls()), recording::ToString(c.calls));
    ReadFinish(&g);
    EXPECT_TRUE(TakeCalls().empty()) << "read finish touches no file";
    EXPECT_TRUE(heap::buffers.empty()) << "read finish frees every buffer";
    heap::DisposeHandle(host.documentInfo);
  }
}

}  // namespace
