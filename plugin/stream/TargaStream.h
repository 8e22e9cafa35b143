// Buffered reading and writing of the host's open file: two aligned buffers of
// 15872 bytes, one read ahead, and cheap helpers on top: little-endian reads,
// and reads and writes of bytes.
#pragma once

#include <cstdint>

struct TargaGlobals;

constexpr int32_t kStreamUnit = 512;
constexpr int32_t kStreamBufferSize = (16384 - 1) / kStreamUnit * kStreamUnit;  // 15872
constexpr uint16_t kStreamReading = 0;
constexpr uint16_t kStreamWriting = 1;

struct TargaStream {
  int16_t error;
  uint32_t file;
  uint16_t mode;
  uint8_t bufferReady;
  int32_t startOffset;
  int32_t available;
  int32_t position;
  int32_t bufferSize;
  uint16_t bufferIndex;
  int32_t bufferStart;
  uint8_t* cursor;
  uint8_t* buffers[2];
  // Reading: the file's own position (where the next FSRead reads), and its
  // length as StreamSize first measured it. The end of the file met before
  // that length means the file was cut while it was read.
  int64_t filePosition;
  int32_t measuredLength;
  uint8_t lengthMeasured;
};

TargaStream* StreamOpen(uint32_t file, uint16_t mode);
void StreamClose(TargaStream* stream);
// Like StreamClose, and reports the outcome of writing the last bytes.
int16_t StreamCloseChecked(TargaStream* stream);
int16_t StreamSeek(TargaStream* stream, uint16_t origin, int32_t offset);
int32_t StreamTell(TargaStream* stream);
// The file's length now; a reading stream keeps the first length it measures.
int32_t StreamSize(TargaStream* stream);
int16_t StreamRead(TargaStream* stream, int32_t* count, void* destination);
int16_t StreamWrite(TargaStream* stream, int32_t count, const void* source);

// Seeks to `offset` from the start of the file; offsets past 2^31 - 1 are
// refused by the stream. Stores a failure in `result` and returns the code.
int16_t SeekTo(TargaGlobals* globals, uint32_t offset);
uint8_t ReadByte(TargaGlobals* globals);
uint16_t ReadShort(TargaGlobals* globals);
uint32_t ReadLong(TargaGlobals* globals);
int16_t ReadBytes(TargaGlobals* globals, void* destination, int32_t count);
void WriteBytes(TargaGlobals* globals, const void* source, int32_t count);
