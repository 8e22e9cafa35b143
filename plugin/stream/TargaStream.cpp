#include "plugin/stream/TargaStream.h"

#include <cstdint>

#include "platform/pluginlib/PluginLib.h"
#include "plugin/frame/TargaGlobals.h"

namespace {

constexpr int64_t kLargestPosition = INT32_MAX;

// Short transfers are the common case (headers, maps, integers): copy them
// byte by byte rather than through the library.
inline void CopyBytes(const uint8_t* from, uint8_t* to, int32_t count) {
  if (count <= 8) {
    for (int32_t i = 0; i < count; ++i) to[i] = from[i];
  } else {
    BlockMoveData(from, to, count);
  }
}

void SwitchBuffers(TargaStream* s) {
  s->bufferIndex = static_cast<uint16_t>(1 - s->bufferIndex);
  s->cursor = s->buffers[s->bufferIndex];
  s->bufferStart = s->position;
  s->bufferReady = 0;
}

// Reads one buffer's worth at the file's position; keeps the code of a failed
// read in `error` and returns true for it. The end of the file is no failure
// where the file was measured to end: the aligned reads meet it at the end of
// every file, and the library fills what lies beyond it with zeros. Before
// that length it is: the file was cut while it was read, and the zeros are
// not its bytes.
bool ReadFailed(TargaStream* s, uint8_t* to) {
  int32_t count = s->bufferSize;
  const int16_t code = FSRead(s->file, &count, to);
  if (code == 0) {
    s->filePosition += s->bufferSize;
    return false;
  }
  if (code == PluginLibEndOfFile) {
    s->filePosition += count > 0 ? count : 0;
    if (!s->lengthMeasured || s->filePosition >= s->measuredLength) return false;
    s->error = ResultCannotRead;
    return true;
  }
  s->error = code;
  return true;
}

int16_t PlaceFile(TargaStream* s, int32_t offset) {
  s->filePosition = offset;
  return SetFPos(s->file, 0, offset);
}

void StreamExchange(TargaStream* s) {
  if (s->error != 0) return;
  uint8_t* current = s->buffers[s->bufferIndex];
  if (s->mode == kStreamReading) {
    ReadFailed(s, current);
    s->available = s->bufferSize;
  } else {
    int32_t count = s->bufferSize - s->available - s->startOffset;
    s->error = FSWrite(s->file, &count, current + s->startOffset);
  }
  SwitchBuffers(s);
}

void StreamPrepare(TargaStream* s) {
  if (s->bufferReady != 0) return;
  s->bufferReady = 1;
  if (s->mode == kStreamWriting) {
    s->available = s->bufferSize;
    s->startOffset = 0;
  }
}

void LoadWindow(TargaStream* s) {
  s->bufferReady = 1;
  StreamExchange(s);
  s->bufferReady = 1;
  StreamExchange(s);
}

int16_t SeekReading(TargaStream* s, int32_t target) {
  // A stream that could not read or position has nothing trustworthy to show.
  if (s->error != 0) return s->error;
  const int64_t start = s->bufferStart;
  const int64_t size = s->bufferSize;
  if (target < start || target >= start + 2 * size) {
    s->position = target / s->bufferSize * s->bufferSize;
    s->error = PlaceFile(s, s->position);
    if (s->error != 0) return s->error;
    LoadWindow(s);
    if (s->error != 0) return s->error;
  } else if (target >= start + size) {
    StreamPrepare(s);
    s->position += s->available;
    StreamExchange(s);
    if (s->error != 0) return s->error;
  }
  StreamPrepare(s);
  const int32_t distance = target - s->bufferStart;
  s->position = target;
  s->cursor = s->buffers[s->bufferIndex] + distance;
  s->available = s->bufferSize - distance;
  return s->available > 0 ? 0 : s->error;
}

int16_t SeekWriting(TargaStream* s, int32_t target) {
  if (s->bufferReady == 1) StreamExchange(s);
  StreamPrepare(s);
  // A stream that could not write stays where it is.
  if (s->error != 0) return s->error;
  SwitchBuffers(s);
  StreamPrepare(s);
  const int32_t r = target % s->bufferSize;
  s->position = target;
  s->bufferStart = target - r;
  s->startOffset = r;
  s->cursor = s->buffers[s->bufferIndex] + r;
  s->available = s->bufferSize - r;
  s->error = SetFPos(s->file, 0, target);
  return s->error;
}

// A long read that has used up the current buffer: hands over the buffer read
// ahead, reads the whole buffers after it straight into the destination, and
// loads the buffer the read ends in and the one after it into the stream. The
// file sees the same reads, at the same offsets and in the same order, as
// buffer-by-buffer reading; the bytes skip one copy. Returns the bytes
// delivered, up to the start of the new current buffer. A failed read stops
// it with the code in `error`; the caller then delivers nothing more.
int32_t ReadThrough(TargaStream* s, uint8_t* d, int32_t wanted) {
  const int32_t n = s->bufferSize;
  const int64_t start = s->position;  // a multiple of n: the read-ahead buffer's offset
  const int64_t last = (start + wanted) / n * n;
  BlockMoveData(s->buffers[1 - s->bufferIndex], d, n);
  for (int64_t at = start + n; at < last; at += n)
    if (ReadFailed(s, d + (at - start))) return static_cast<int32_t>(at - start);
  s->bufferIndex = 0;
  for (uint8_t* buffer : s->buffers)
    if (ReadFailed(s, buffer)) return static_cast<int32_t>(last - start);
  s->bufferStart = static_cast<int32_t>(last);
  s->position = static_cast<int32_t>(last);
  s->cursor = s->buffers[0];
  s->available = n;
  s->bufferReady = 1;
  return static_cast<int32_t>(last - start);
}

}  // namespace

TargaStream* StreamOpen(uint32_t file, uint16_t mode) {
  auto* s = static_cast<TargaStream*>(NewPtrClear(static_cast<int32_t>(sizeof(TargaStream))));
  if (s == nullptr) return nullptr;
  s->mode = mode;
  s->file = file;
  s->bufferSize = kStreamBufferSize;
  auto* block = static_cast<uint8_t*>(NewPtr(2 * s->bufferSize));
  if (block == nullptr) {
    DisposePtr(s);
    return nullptr;
  }
  s->buffers[0] = block;
  s->buffers[1] = block + s->bufferSize;
  s->bufferIndex = 0;
  s->cursor = block;
  // A failed positioning stops the stream's exchanges; its first transfer
  // reports it.
  s->error = PlaceFile(s, 0);
  s->bufferReady = 1;
  if (mode == kStreamWriting) {
    s->cursor = s->buffers[0];
    s->available = s->bufferSize;
    return s;
  }
  StreamExchange(s);
  s->bufferReady = 1;
  StreamExchange(s);
  return s;
}

int16_t StreamCloseChecked(TargaStream* s) {
  if (s->mode == kStreamWriting && s->bufferReady == 1) StreamExchange(s);
  const int16_t error = s->error;
  DisposePtr(s->buffers[0]);
  DisposePtr(s);
  return error;
}

void StreamClose(TargaStream* s) { StreamCloseChecked(s); }

int16_t StreamSeek(TargaStream* s, uint16_t origin, int32_t offset) {
  const int64_t target = origin == 1 ? int64_t{offset} + s->position : int64_t{offset};
  if (target == s->position) return 0;
  if (target < 0 || target > kLargestPosition) return ResultFileBounds;
  const auto t = static_cast<int32_t>(target);
  return s->mode == kStreamReading ? SeekReading(s, t) : SeekWriting(s, t);
}

int32_t StreamTell(TargaStream* s) { return s->position; }

int32_t StreamSize(TargaStream* s) {
  int32_t length = 0;
  if (GetEOF(s->file, &length) != 0) return -1;
  if (s->mode == kStreamReading && !s->lengthMeasured) {
    s->measuredLength = length;
    s->lengthMeasured = 1;
  }
  return length;
}

int16_t StreamRead(TargaStream* s, int32_t* count, void* destination) {
  int32_t wanted = *count;
  if (wanted <= 0) {
    *count = 0;
    return 0;
  }
  // No byte of a read that failed, or of one after it, is delivered.
  if (s->error != 0) {
    *count = 0;
    return s->error;
  }
  auto* d = static_cast<uint8_t*>(destination);
  int32_t delivered = 0;
  while (wanted > 0) {
    StreamPrepare(s);
    if (s->available == 0) {
      *count = delivered;
      return s->error;
    }
    const int32_t k = wanted < s->available ? wanted : s->available;
    CopyBytes(s->cursor, d, k);
    s->cursor += k;
    s->position += k;
    d += k;
    s->available -= k;
    wanted -= k;
    delivered += k;
    if (s->available == 0) {
      if (wanted >= 3 * s->bufferSize) {
        const int32_t direct = ReadThrough(s, d, wanted);
        d += direct;
        wanted -= direct;
        delivered += direct;
      } else {
        StreamExchange(s);
      }
      if (s->error != 0) {
        *count = delivered;
        return s->error;
      }
    }
  }
  *count = delivered;
  return 0;
}

int16_t StreamWrite(TargaStream* s, int32_t count, const void* source) {
  if (count <= 0) return 0;
  // The format's offsets are 32-bit: refuse a write that would pass them.
  if (int64_t{s->position} + count > kLargestPosition) return ResultFileBounds;
  const auto* from = static_cast<const uint8_t*>(source);
  while (count > 0) {
    StreamPrepare(s);
    if (s->available == 0) return s->error;
    const int32_t k = count < s->available ? count : s->available;
    CopyBytes(from, s->cursor, k);
    s->cursor += k;
    s->position += k;
    from += k;
    s->available -= k;
    count -= k;
    if (s->available == 0) StreamExchange(s);
  }
  return 0;
}

namespace {

inline void Keep(TargaGlobals* globals, int16_t code) {
  if (code != 0) globals->result = code;
}

template <int N>
uint32_t ReadLittleEndian(TargaGlobals* globals) {
  uint8_t bytes[N] = {};
  int32_t count = N;
  Keep(globals, StreamRead(globals->stream, &count, bytes));
  uint32_t value = 0;
  for (int i = N - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

int16_t SeekTo(TargaGlobals* globals, uint32_t offset) {
  const int16_t code = StreamSeek(globals->stream, 0, static_cast<int32_t>(offset));
  Keep(globals, code);
  return code;
}

uint8_t ReadByte(TargaGlobals* globals) {
  return static_cast<uint8_t>(ReadLittleEndian<1>(globals));
}
uint16_t ReadShort(TargaGlobals* globals) {
  return static_cast<uint16_t>(ReadLittleEndian<2>(globals));
}
uint32_t ReadLong(TargaGlobals* globals) { return ReadLittleEndian<4>(globals); }

int16_t ReadBytes(TargaGlobals* globals, void* destination, int32_t count) {
  const int16_t code = StreamRead(globals->stream, &count, destination);
  Keep(globals, code);
  return code;
}

void WriteBytes(TargaGlobals* globals, const void* source, int32_t count) {
  Keep(globals, StreamWrite(globals->stream, count, source));
}
