#include "cli/png/PngPieces.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/files/Descriptors.h"

namespace tgacli {

namespace {

constexpr size_t kDictionaryBytes = 32768;  // deflate's window

void PutBig32(uint8_t* to, uint32_t v) {
  to[0] = static_cast<uint8_t>(v >> 24);
  to[1] = static_cast<uint8_t>(v >> 16);
  to[2] = static_cast<uint8_t>(v >> 8);
  to[3] = static_cast<uint8_t>(v);
}

// ---- row filters ------------------------------------------------------------------

enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// `out` gets the filter byte and the row filtered with `type`; `prior` is
// the row above, all zero for the first row.
void FilterWith(FilterType type, const uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp,
                uint8_t* out) {
  *out++ = type;
  switch (type) {
    case kNone:
      std::memcpy(out, row, bytes);
      return;
    case kSub:
      for (size_t i = 0; i < bpp; ++i) out[i] = row[i];
      for (size_t i = bpp; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      return;
    case kUp:
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      return;
    case kAverage:
      for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
      for (size_t i = bpp; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
      return;
    case kPaeth:
      for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = bpp; i < bytes; ++i)
        out[i] =
            static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
      return;
  }
}

// The sum of the filtered bytes taken as signed distances from zero: the
// smaller, the better deflate does with the row.
uint64_t Distance(const uint8_t* filtered, size_t bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
  return sum;
}

struct Rows {
  const uint8_t* pixels;
  size_t bytes;  // of a row, filter byte excluded
  size_t bpp;
  int filter;  // a FilterType, or -1: each row the filter of least distance
};

// Row `y` filtered into `out` (1 + rows.bytes bytes); `scratch` holds a row
// for the adaptive choice.
void FilterRow(const Rows& rows, uint32_t y, const std::vector<uint8_t>& zeros,
               std::vector<uint8_t>& scratch, uint8_t* out) {
  const uint8_t* row = rows.pixels + size_t{y} * rows.bytes;
  const uint8_t* prior = y == 0 ? zeros.data() : row - rows.bytes;
  if (rows.filter >= 0) {
    FilterWith(static_cast<FilterType>(rows.filter), row, prior, rows.bytes, rows.bpp, out);
    return;
  }
  uint64_t best = UINT64_MAX;
  for (const FilterType type : {kNone, kSub, kUp, kAverage, kPaeth}) {
    FilterWith(type, row, prior, rows.bytes, rows.bpp, scratch.data());
    const uint64_t d = Distance(scratch.data() + 1, rows.bytes);
    if (d < best) {
      best = d;
      std::memcpy(out, scratch.data(), rows.bytes + 1);
    }
  }
}

// ---- output -----------------------------------------------------------------------

// Collects small writes; large ones go straight to the descriptor.
class Output {
 public:
  explicit Output(int fd) : fd_(fd), buffer_(size_t{64} << 10) {}
  bool Put(const void* from, size_t size) {
    if (size >= buffer_.size()) return Flush() && Write(from, size);
    if (used_ + size > buffer_.size() && !Flush()) return false;
    std::memcpy(buffer_.data() + used_, from, size);
    used_ += size;
    return true;
  }
  bool Chunk(const char* type, const uint8_t* data, uint32_t size) {
    uint8_t head[8];
    PutBig32(head, size);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = static_cast<uint32_t>(crc32(0, head + 4, 4));
    if (size > 0) crc = static_cast<uint32_t>(crc32(crc, data, size));  // no data: no reset
    uint8_t tail[4];
    PutBig32(tail, crc);
    return Put(head, 8) && (size == 0 || Put(data, size)) && Put(tail, 4);
  }
  bool Flush() {
    const bool ok = Write(buffer_.data(), used_);
    used_ = 0;
    return ok;
  }
  const std::string& error() const { return error_; }

 private:
  bool Write(const void* from, size_t size) {
    if (WriteFully(fd_, from, size)) return true;
    error_ = std::string("cannot write the file: ") + std::strerror(errno);
    return false;
  }
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  std::string error_;
};

// ---- the pieces -------------------------------------------------------------------

// One piece's IDAT chunk as it will be written: length, type, data and CRC
// (the last piece gets the stream's Adler-32 and its CRC when it is written).
struct Piece {
  std::vector<uint8_t> chunk;
  size_t size = 0;     // bytes of `chunk` in use
  uint32_t crc = 0;    // of the type and the data so far
  uint32_t adler = 1;  // of the piece's filtered bytes
  size_t inBytes = 0;
  bool ready = false;
};

// What one thread keeps from piece to piece.
class Worker {
 public:
  explicit Worker(const Rows& rows) : zeros_(rows.bytes, 0), scratch_(rows.bytes + 1) {}
  ~Worker() {
    if (started_) deflateEnd(&stream_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  bool Start(int level, int strategy) {
    started_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
    return started_;
  }
  z_stream& stream() { return stream_; }
  std::vector<uint8_t>& filtered() { return filtered_; }
  const std::vector<uint8_t>& zeros() const { return zeros_; }
  std::vector<uint8_t>& scratch() { return scratch_; }

 private:
  z_stream stream_{};
  bool started_ = false;
  std::vector<uint8_t> zeros_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> filtered_;
};

class PieceWriter {
 public:
  PieceWriter(const PngImage& image, const PngWriting& how, Output* out)
      : image_(image), how_(how), out_(out) {
    rows_.bytes = size_t{image.width} * static_cast<size_t>(PngChannels(image.kind));
    rows_.bpp = static_cast<size_t>(PngChannels(image.kind));
    rows_.pixels = image.pixels.data();
    // Palette pictures are not filtered: their indices are not magnitudes.
    const PngFilter filter = image.kind == PngKind::Palette ? PngFilter::None : how.filter;
    rows_.filter = filter == PngFilter::Adaptive ? -1 : static_cast<int>(filter);
    // As libpng: filtered rows compress best without deflate's short matches.
    strategy_ = filter == PngFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    rowsPerPiece_ = PngPieceRows(rows_.bytes);
    pieces_ = (size_t{image.height} + rowsPerPiece_ - 1) / rowsPerPiece_;
  }

  bool Run(unsigned threads, std::string* error) {
    threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, pieces_));
    window_ = 2 * size_t{threads};
    slots_.resize(window_);
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([this] { Work(true); });
      } catch (const std::system_error&) {
        break;  // the threads started so far do the work
      }
    }
    Work(false);
    for (std::thread& t : helpers) t.join();
    if (failed_) *error = error_;
    return !failed_;
  }

 private:
  void Fail(const std::string& why) {
    if (!failed_) error_ = why;
    failed_ = true;
    moved_.notify_all();
  }

  // Takes pieces while there are any and the window has room for them.
  void Work(bool helper) {
    std::unique_ptr<Worker> worker;
    try {
      worker = std::make_unique<Worker>(rows_);
    } catch (const std::bad_alloc&) {
    }
    const bool started = worker && worker->Start(how_.level, strategy_);
    std::unique_lock<std::mutex> lock(lock_);
    if (!started) {
      // A helper that cannot start leaves the work to the others.
      if (!helper) Fail("there is not enough memory");
      return;
    }
    for (;;) {
      moved_.wait(lock, [&] { return failed_ || next_ >= pieces_ || next_ < written_ + window_; });
      if (failed_ || next_ >= pieces_) return;
      const size_t k = next_++;
      Piece& piece = slots_[k % window_];
      lock.unlock();
      bool ok = false;
      try {
        ok = Compress(k, *worker, piece);
      } catch (const std::bad_alloc&) {
      }
      lock.lock();
      if (!ok) {
        Fail("there is not enough memory");
        return;
      }
      piece.ready = true;
      if (!writing_) WriteReady(lock);
    }
  }

  // Filters and deflates piece `k` into `piece`.
  bool Compress(size_t k, Worker& worker, Piece& piece) {
    const size_t line = rows_.bytes + 1;
    const uint32_t first = static_cast<uint32_t>(k * rowsPerPiece_);
    const uint32_t end =
        static_cast<uint32_t>(std::min<uint64_t>(image_.height, uint64_t{first} + rowsPerPiece_));
    const bool last = k + 1 == pieces_;
    // The rows before the piece whose filtered bytes make its dictionary.
    const uint32_t before =
        static_cast<uint32_t>(std::min<size_t>(first, (kDictionaryBytes + line - 1) / line));
    std::vector<uint8_t>& filtered = worker.filtered();
    filtered.resize((size_t{before} + (end - first)) * line);
    for (uint32_t y = first - before; y < end; ++y)
      FilterRow(rows_, y, worker.zeros(), worker.scratch(),
                filtered.data() + size_t{y - (first - before)} * line);
    const uint8_t* input = filtered.data() + size_t{before} * line;
    piece.inBytes = size_t{end - first} * line;
    piece.adler = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), input, piece.inBytes));

    z_stream& s = worker.stream();
    if (deflateReset(&s) != Z_OK) return false;
    const size_t dictionary = std::min(kDictionaryBytes, size_t{before} * line);
    if (dictionary > 0 &&
        deflateSetDictionary(&s, input - dictionary, static_cast<uInt>(dictionary)) != Z_OK)
      return false;
    // Length and type, the zlib header in the first piece, then the data;
    // the room for the Adler-32 and the CRC comes at the end.
    const size_t head = 8 + (k == 0 ? 2 : 0);
    piece.chunk.resize(head + deflateBound(&s, static_cast<uLong>(piece.inBytes)) + 64);
    uint8_t* c = piece.chunk.data();
    std::memcpy(c + 4, "IDAT", 4);
    if (k == 0) {
      // 32 KiB window, deflate; the level in the flags as zlib marks it.
      const unsigned flags = how_.level < 2 ? 0 : how_.level < 6 ? 1 : how_.level == 6 ? 2 : 3;
      unsigned header = (0x78u << 8) | (flags << 6);
      header += 31 - header % 31;
      c[8] = static_cast<uint8_t>(header >> 8);
      c[9] = static_cast<uint8_t>(header);
    }
    s.next_in = const_cast<Bytef*>(input);
    s.avail_in = static_cast<uInt>(piece.inBytes);
    size_t used = head;
    for (;;) {
      if (piece.chunk.size() - used < 64) piece.chunk.resize(piece.chunk.size() * 2);
      s.next_out = piece.chunk.data() + used;
      s.avail_out = static_cast<uInt>(piece.chunk.size() - used);
      const int result = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
      used = piece.chunk.size() - s.avail_out;
      if (result == Z_STREAM_END) break;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      if (!last && s.avail_in == 0 && s.avail_out != 0) break;  // flushed
    }
    const size_t data = used - 8 + (last ? 4 : 0);
    PutBig32(piece.chunk.data(), static_cast<uint32_t>(data));
    piece.crc =
        static_cast<uint32_t>(crc32(0, piece.chunk.data() + 4, static_cast<uInt>(used - 4)));
    piece.size = used;
    piece.chunk.resize(used + 8);
    return true;
  }

  // Writes the pieces that are next in order and done; one thread at a time.
  void WriteReady(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (!failed_ && written_ < pieces_ && slots_[written_ % window_].ready) {
      const size_t k = written_;
      Piece& piece = slots_[k % window_];
      lock.unlock();
      const bool ok = Emit(k, piece);
      if (ok && how_.progress) {
        const uint64_t rows = std::min<uint64_t>(image_.height, (k + 1) * rowsPerPiece_);
        how_.progress(rows, image_.height);
      }
      lock.lock();
      piece.ready = false;
      if (!ok) {
        Fail(out_->error());
        break;
      }
      ++written_;
      moved_.notify_all();
    }
    writing_ = false;
  }

  bool Emit(size_t k, Piece& piece) {
    adler_ = static_cast<uint32_t>(
        adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.inBytes)));
    uint8_t* end = piece.chunk.data() + piece.size;
    size_t size = piece.size;
    uint32_t crc = piece.crc;
    if (k + 1 == pieces_) {
      PutBig32(end, adler_);
      crc = static_cast<uint32_t>(crc32(crc, end, 4));
      end += 4;
      size += 4;
    }
    PutBig32(end, crc);
    return out_->Put(piece.chunk.data(), size + 4);
  }

  const PngImage& image_;
  const PngWriting& how_;
  Output* out_;
  Rows rows_{};
  int strategy_ = Z_DEFAULT_STRATEGY;
  uint32_t rowsPerPiece_ = 1;
  size_t pieces_ = 0;
  size_t window_ = 2;

  std::mutex lock_;
  std::condition_variable moved_;  // a piece was written, or the work failed
  std::vector<Piece> slots_;       // piece k in slot k % window_
  size_t next_ = 0;                // the next piece to take
  size_t written_ = 0;             // the pieces written
  bool writing_ = false;
  bool failed_ = false;
  std::string error_;
  uint32_t adler_ = 1;  // of the pieces written
};

}  // namespace

uint32_t PngPieceRows(size_t rowBytes) {
  return static_cast<uint32_t>(std::max<size_t>(1, kPngPieceBytes / (rowBytes + 1)));
}

namespace {

// The signature, the header chunks, the pieces and the end.
bool WriteFile(int fd, const PngImage& image, std::string* error, const PngWriting& how) {
  Output out(fd);
  uint8_t header[13];
  PutBig32(header, image.width);
  PutBig32(header + 4, image.height);
  header[8] = 8;
  header[9] = image.kind == PngKind::Gray      ? 0
              : image.kind == PngKind::Palette ? 3
              : image.kind == PngKind::Rgb     ? 2
                                               : 6;
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, not interlaced
  bool ok =
      out.Put(kPngSignature, sizeof kPngSignature) && out.Chunk("IHDR", header, sizeof header);
  if (ok && image.kind == PngKind::Palette) {
    const size_t entries = std::min<size_t>(256, image.palette.size() / 3);
    ok = out.Chunk("PLTE", image.palette.data(), static_cast<uint32_t>(entries * 3));
  }
  if (!ok) {
    *error = out.error();
    return false;
  }
  PieceWriter writer(image, how, &out);
  if (!writer.Run(std::max(how.threads, 1u), error)) return false;
  if (!out.Chunk("IEND", nullptr, 0) || !out.Flush()) {
    *error = out.error();
    return false;
  }
  return true;
}

}  // namespace

bool WritePngInPieces(int fd, const PngImage& image, std::string* error, const PngWriting& how) {
  if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFFu ||
      image.height > 0x7FFFFFFFu) {
    *error = "the PNG could not be written (the picture has no pixels or is too large)";
    return false;
  }
  if (image.pixels.size() / image.height / image.width < size_t(PngChannels(image.kind))) {
    *error = "the PNG could not be written (the picture holds fewer bytes than its size)";
    return false;
  }
  try {
    return WriteFile(fd, image, error, how);
  } catch (const std::bad_alloc&) {
    *error = "there is not enough memory";
    return false;
  }
}

}  // namespace tgacli
