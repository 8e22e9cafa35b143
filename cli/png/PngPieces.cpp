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
#include "cli/png/PngChunks.h"

#if TARGA_HAVE_ISAL
#include <isa-l.h>
#include <isa-l/igzip_lib.h>
#endif

namespace tgacli {

namespace {

constexpr size_t kDictionaryBytes = 32768;  // deflate's window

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
    uint32_t crc = PngCrc(0, head + 4, 4);
    if (size > 0) crc = PngCrc(crc, data, size);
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

// Deflates one piece after another into chunks: the piece's filtered bytes
// with the bytes before it as the dictionary, ended by a sync flush, or for
// the last piece by the end of the stream.
class Deflater {
 public:
  virtual ~Deflater() = default;
  // Appends the deflated `input` to `out` from `used` on (growing it), and
  // moves `used` past it; false when the deflater fails.
  virtual bool Deflate(const uint8_t* dictionary, size_t dictionaryBytes, const uint8_t* input,
                       size_t inputBytes, bool last, std::vector<uint8_t>& out, size_t& used) = 0;
};

class ZlibDeflater final : public Deflater {
 public:
  ~ZlibDeflater() override {
    if (started_) deflateEnd(&stream_);
  }
  bool Start(int level, int strategy) {
    started_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
    return started_;
  }
  bool Deflate(const uint8_t* dictionary, size_t dictionaryBytes, const uint8_t* input,
               size_t inputBytes, bool last, std::vector<uint8_t>& out, size_t& used) override {
    z_stream& s = stream_;
    if (deflateReset(&s) != Z_OK) return false;
    if (dictionaryBytes > 0 &&
        deflateSetDictionary(&s, dictionary, static_cast<uInt>(dictionaryBytes)) != Z_OK)
      return false;
    out.resize(used + deflateBound(&s, static_cast<uLong>(inputBytes)) + 64);
    s.next_in = const_cast<Bytef*>(input);
    s.avail_in = static_cast<uInt>(inputBytes);
    for (;;) {
      if (out.size() - used < 64) out.resize(out.size() * 2);
      s.next_out = out.data() + used;
      s.avail_out = static_cast<uInt>(out.size() - used);
      const int result = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
      used = out.size() - s.avail_out;
      if (result == Z_STREAM_END) return true;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      if (!last && s.avail_in == 0 && s.avail_out != 0) return true;  // flushed
    }
  }

 private:
  z_stream stream_{};
  bool started_ = false;
};

#if TARGA_HAVE_ISAL
class IsalDeflater final : public Deflater {
 public:
  explicit IsalDeflater(int level) : level_(static_cast<uint32_t>(level)) {
    const size_t sizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                            ISAL_DEF_LVL3_DEFAULT};
    levelBuffer_.resize(sizes[std::clamp(level, 0, 3)]);
  }
  bool Deflate(const uint8_t* dictionary, size_t dictionaryBytes, const uint8_t* input,
               size_t inputBytes, bool last, std::vector<uint8_t>& out, size_t& used) override {
    // ISA-L 2.30's levels 1 and 2 begin a stream that has no history by
    // hashing, for the input's third byte, a register that still holds this
    // stream's address: the bytes they wrote followed where the deflater's
    // memory lay. So no stream begins without one: the first byte goes out
    // as a stored block of its own (the pieces begin on a byte boundary) and
    // is the dictionary of the rest.
    if (dictionaryBytes == 0 && (level_ == 1 || level_ == 2) && inputBytes >= 2) {
      const uint8_t stored[] = {0, 1, 0, 0xFE, 0xFF, input[0]};  // not final, 1 byte
      if (out.size() < used + sizeof stored) out.resize(used + sizeof stored);
      std::memcpy(out.data() + used, stored, sizeof stored);
      used += sizeof stored;
      dictionary = input++;
      dictionaryBytes = 1;
      --inputBytes;
    }
    isal_zstream& s = stream_;
    isal_deflate_init(&s);
    s.level = level_;
    s.level_buf = levelBuffer_.empty() ? nullptr : levelBuffer_.data();
    s.level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
    s.gzip_flag = IGZIP_DEFLATE;
    s.flush = SYNC_FLUSH;
    s.end_of_stream = last ? 1 : 0;
    if (dictionaryBytes > 0 &&
        isal_deflate_set_dict(&s, const_cast<uint8_t*>(dictionary),
                              static_cast<uint32_t>(dictionaryBytes)) != COMP_OK)
      return false;
    // Stored blocks bound what deflate can make of any input.
    out.resize(used + inputBytes + inputBytes / 16 + 1024);
    s.next_in = const_cast<uint8_t*>(input);
    s.avail_in = static_cast<uint32_t>(inputBytes);
    for (;;) {
      if (out.size() - used < 1024) out.resize(out.size() * 2);
      s.next_out = out.data() + used;
      s.avail_out = static_cast<uint32_t>(out.size() - used);
      if (isal_deflate(&s) != COMP_OK) return false;
      used = out.size() - s.avail_out;
      const auto state = s.internal_state.state;
      if (last ? state == ZSTATE_END : s.avail_in == 0 && state == ZSTATE_NEW_HDR) return true;
    }
  }

 private:
  isal_zstream stream_{};
  uint32_t level_;
  std::vector<uint8_t> levelBuffer_;
};
#endif

// What one thread keeps from piece to piece.
class Worker {
 public:
  explicit Worker(const Rows& rows) : zeros_(rows.bytes, 0), scratch_(rows.bytes + 1) {}
  bool Start(PngDeflate deflate, int level, int isalLevel, int strategy) {
#if TARGA_HAVE_ISAL
    if (deflate == PngDeflate::Isal) {
      deflater_ = std::make_unique<IsalDeflater>(isalLevel >= 0 ? isalLevel : IsalLevelOf(level));
      return true;
    }
#else
    (void)deflate;
    (void)isalLevel;
#endif
    auto zlib = std::make_unique<ZlibDeflater>();
    if (!zlib->Start(level, strategy)) return false;
    deflater_ = std::move(zlib);
    return true;
  }
  Deflater& deflater() { return *deflater_; }
  std::vector<uint8_t>& filtered() { return filtered_; }
  const std::vector<uint8_t>& zeros() const { return zeros_; }
  std::vector<uint8_t>& scratch() { return scratch_; }
  // The piece whose filtered rows `filtered` holds (its last rows are the
  // next piece's dictionary); none when -1.
  size_t& held() { return held_; }

 private:
  std::unique_ptr<Deflater> deflater_;
  std::vector<uint8_t> zeros_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> filtered_;
  size_t held_ = SIZE_MAX;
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
    deflate_ = PngDeflateFor(how.deflate, how.level);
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
    bool started = false;
    try {
      started = worker && worker->Start(deflate_, how_.level, how_.isalLevel, strategy_);
    } catch (const std::bad_alloc&) {
    }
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
    uint32_t from = first - before;
    if (k > 0 && worker.held() == k - 1 && before <= rowsPerPiece_) {
      // This thread filtered the piece before: its last rows are the dictionary.
      std::memmove(filtered.data(), filtered.data() + filtered.size() - size_t{before} * line,
                   size_t{before} * line);
      from = first;
    }
    filtered.resize((size_t{before} + (end - first)) * line);
    worker.held() = SIZE_MAX;
    for (uint32_t y = from; y < end; ++y)
      FilterRow(rows_, y, worker.zeros(), worker.scratch(),
                filtered.data() + size_t{y - (first - before)} * line);
    worker.held() = k;
    const uint8_t* input = filtered.data() + size_t{before} * line;
    piece.inBytes = size_t{end - first} * line;
    piece.adler = PngAdler(1, input, piece.inBytes);

    const size_t dictionary = std::min(kDictionaryBytes, size_t{before} * line);
    // Length and type, the zlib header in the first piece, then the data;
    // the room for the Adler-32 and the CRC comes at the end.
    const size_t head = 8 + (k == 0 ? 2 : 0);
    if (piece.chunk.size() < head) piece.chunk.resize(head);
    uint8_t* c = piece.chunk.data();
    std::memcpy(c + 4, "IDAT", 4);
    if (k == 0) {
      // 32 KiB window, deflate; the level in the flags as zlib marks it
      // (ISA-L's level 1 counts as the fastest, 2 and 3 as fast).
      const int level = how_.level;
      const unsigned flags = deflate_ == PngDeflate::Isal ? (level < 2 ? 0 : 1)
                             : level < 2                  ? 0
                             : level < 6                  ? 1
                             : level == 6                 ? 2
                                                          : 3;
      unsigned header = (0x78u << 8) | (flags << 6);
      header += 31 - header % 31;
      c[8] = static_cast<uint8_t>(header >> 8);
      c[9] = static_cast<uint8_t>(header);
    }
    size_t used = head;
    if (!worker.deflater().Deflate(input - dictionary, dictionary, input, piece.inBytes, last,
                                   piece.chunk, used))
      return false;
    const size_t data = used - 8 + (last ? 4 : 0);
    if (data > 0x7FFFFFFFu) return false;
    PutBig32(piece.chunk.data(), static_cast<uint32_t>(data));
    piece.crc = PngCrc(0, piece.chunk.data() + 4, used - 4);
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
    adler_ = PngAdlerCombine(adler_, piece.adler, piece.inBytes);
    uint8_t* end = piece.chunk.data() + piece.size;
    size_t size = piece.size;
    uint32_t crc = piece.crc;
    if (k + 1 == pieces_) {
      PutBig32(end, adler_);
      crc = PngCrc(crc, end, 4);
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
  PngDeflate deflate_ = PngDeflate::Zlib;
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
  for (const PngChunk& chunk : how.before) {
    if (!ok) break;
    ok = out.Chunk(chunk.type.data(), chunk.data.data(), static_cast<uint32_t>(chunk.data.size()));
  }
  if (ok && image.kind == PngKind::Palette) {
    const size_t entries = std::min<size_t>(256, image.palette.size() / 3);
    ok = out.Chunk("PLTE", image.palette.data(), static_cast<uint32_t>(entries * 3));
    if (ok && !image.transparency.empty())
      ok = out.Chunk("tRNS", image.transparency.data(),
                     static_cast<uint32_t>(std::min(entries, image.transparency.size())));
  }
  if (!ok) {
    *error = out.error();
    return false;
  }
  PieceWriter writer(image, how, &out);
  if (!writer.Run(std::max(how.threads, 1u), error)) return false;
  bool ok2 = true;
  for (const PngChunk& chunk : how.after) {
    if (!ok2) break;
    ok2 = out.Chunk(chunk.type.data(), chunk.data.data(), static_cast<uint32_t>(chunk.data.size()));
  }
  if (!ok2 || !out.Chunk("IEND", nullptr, 0) || !out.Flush()) {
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
  for (const auto* chunks : {&how.before, &how.after})
    for (const PngChunk& chunk : *chunks)
      if (chunk.data.size() > 0x7FFFFFFFu) {
        *error = "the PNG could not be written (a chunk is larger than PNG allows)";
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
