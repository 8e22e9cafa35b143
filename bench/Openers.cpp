#include "bench/Openers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "bench/StbImage.h"
#include "host/Host.h"

namespace bench {

namespace {
// The sizes of the blocks handed out: the allocation routine needs them back.
std::mutex gSizesLock;
std::map<uint8_t*, size_t> gSizes;
}  // namespace

// FFmpeg reads and writes a little past the ends of its buffers (its SIMD
// lines); every block has room for that, for every program alike.
constexpr size_t kPadding = 256;

uint8_t* AllocatePicture(size_t bytes) {
  bytes += kPadding;
  uint8_t* block = tgahost::PictureAllocator<uint8_t>().allocate(bytes);
  const std::lock_guard<std::mutex> lock(gSizesLock);
  gSizes[block] = bytes;
  return block;
}

void FreePicture(uint8_t* block) {
  if (block == nullptr) return;
  size_t bytes;
  {
    const std::lock_guard<std::mutex> lock(gSizesLock);
    auto it = gSizes.find(block);
    if (it == gSizes.end()) return;
    bytes = it->second;
    gSizes.erase(it);
  }
  tgahost::PictureAllocator<uint8_t>().deallocate(block, bytes);
}

int64_t ReadWholeFile(const std::string& path, uint8_t** buffer, size_t* capacity, size_t padding) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (*capacity < size + padding) {
    if (*buffer != nullptr) FreePicture(*buffer);
    *buffer = AllocatePicture(size + padding);
    *capacity = size + padding;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, *buffer + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  std::memset(*buffer + size, 0, padding);
  return done == size ? static_cast<int64_t>(size) : -1;
}

namespace {

// ---- ours: the loaded module through the substitute host --------------------

class Ours : public Opener {
 public:
  Ours(tgahost::Module& module, Regime regime) : host_(module), regime_(regime) {}
  bool Open(const std::string& path) override {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // Editor: a new document per open. Warm: the same document again, whose
    // picture keeps its block.
    if (regime_ == Regime::Editor) doc_ = std::make_unique<tgahost::Document>();
    const int16_t result = host_.Open(fd, doc_.get());
    close(fd);
    return result == 0;
  }
  void Release() override {
    if (regime_ == Regime::Editor) doc_.reset();
  }
  const uint8_t* Picture() const override { return doc_ ? doc_->pixels.data() : nullptr; }
  size_t PictureBytes() const override { return doc_ ? doc_->pixels.size() : 0; }
  const uint8_t* Palette() const override {
    if (!doc_ || doc_->mode != 2) return nullptr;
    for (int i = 0; i < 256; ++i) {
      palette_[3 * i] = doc_->red[i];
      palette_[3 * i + 1] = doc_->green[i];
      palette_[3 * i + 2] = doc_->blue[i];
    }
    return palette_;
  }

 private:
  mutable uint8_t palette_[768] = {};
  tgahost::Host host_;
  Regime regime_;
  std::unique_ptr<tgahost::Document> doc_ = std::make_unique<tgahost::Document>();
};

// ---- stb_image: the file read into memory, then stbi_load_from_memory -------

class Stb : public Opener {
 public:
  explicit Stb(Regime regime) { StbReuseLargeBlocks(regime == Regime::Warm); }
  ~Stb() override {
    Release();
    StbReuseLargeBlocks(false);
    if (file_ != nullptr) FreePicture(file_);
  }
  bool Open(const std::string& path) override {
    const int64_t size = ReadWholeFile(path, &file_, &capacity_, 0);
    if (size < 0) return false;
    int w = 0, h = 0, c = 0;
    pixels_ = stbi_load_from_memory(file_, static_cast<int>(size), &w, &h, &c, 0);
    bytes_ = static_cast<size_t>(w) * h * c;
    return pixels_ != nullptr;
  }
  void Release() override {
    stbi_image_free(pixels_);
    pixels_ = nullptr;
  }
  const uint8_t* Picture() const override { return pixels_; }
  size_t PictureBytes() const override { return bytes_; }

 private:
  uint8_t* file_ = nullptr;  // scratch, kept
  size_t capacity_ = 0;
  uint8_t* pixels_ = nullptr;
  size_t bytes_ = 0;
};

// ---- FFmpeg: the TGA decoder, its context kept; colour through swscale ------

class Ffmpeg : public Opener {
 public:
  explicit Ffmpeg(Regime regime) : regime_(regime) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_TARGA);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    context_->thread_type = 0;
    context_->opaque = this;
    context_->get_buffer2 = GetBuffer;
    avcodec_open2(context_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Ffmpeg() override {
    Release();
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
    av_buffer_unref(&fileRef_);
    sws_freeContext(sws_);
    if (file_ != nullptr) FreePicture(file_);
    if (kept_ != nullptr) FreePicture(kept_);
    if (keptPicture_ != nullptr) FreePicture(keptPicture_);
  }

  bool Open(const std::string& path) override {
    const int64_t size = ReadWholeFile(path, &file_, &capacity_, AV_INPUT_BUFFER_PADDING_SIZE);
    if (size < 0) return false;
    // A reference-counted packet over the kept buffer: the decoder reads it
    // in place instead of copying it.
    if (fileRef_ == nullptr || fileRef_->data != file_) {
      av_buffer_unref(&fileRef_);
      fileRef_ = av_buffer_create(file_, capacity_, NoFree, nullptr, 0);
    }
    packet_->buf = av_buffer_ref(fileRef_);
    packet_->data = file_;
    packet_->size = static_cast<int>(size);
    const bool ok =
        avcodec_send_packet(context_, packet_) == 0 && avcodec_receive_frame(context_, frame_) == 0;
    av_packet_unref(packet_);
    if (!ok) return false;
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    const AVPixelFormat wanted = DeliveredFormat(format);
    paletted_ = format == AV_PIX_FMT_PAL8;
    if (wanted == format) {
      picture_ = frame_->data[0];
      bytes_ = static_cast<size_t>(frame_->linesize[0]) * frame_->height;
      return true;
    }
    // The decoder's frame is in the file's order (B, G, R or 5-5-5): swscale
    // turns it into R, G, B (and alpha), 8 bits a channel, as every program
    // here delivers it.
    const int planes = wanted == AV_PIX_FMT_RGBA ? 4 : 3;
    const size_t pictureBytes = static_cast<size_t>(frame_->width) * planes * frame_->height;
    uint8_t* picture;
    if (regime_ == Regime::Warm) {
      if (keptPictureSize_ != pictureBytes) {
        if (keptPicture_ != nullptr) FreePicture(keptPicture_);
        keptPicture_ = AllocatePicture(pictureBytes);
        keptPictureSize_ = pictureBytes;
      }
      picture = keptPicture_;
    } else {
      picture = AllocatePicture(pictureBytes);
      fresh_ = picture;
    }
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, format, frame_->width,
                                frame_->height, wanted, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t* planesOut[4] = {picture, nullptr, nullptr, nullptr};
    int strides[4] = {frame_->width * planes, 0, 0, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, planesOut, strides);
    picture_ = picture;
    bytes_ = pictureBytes;
    return true;
  }
  void Release() override {
    av_frame_unref(frame_);
    if (fresh_ != nullptr) FreePicture(fresh_);
    fresh_ = nullptr;
    picture_ = nullptr;
  }
  const uint8_t* Picture() const override { return picture_; }
  size_t PictureBytes() const override { return bytes_; }
  const uint8_t* Palette() const override {
    if (picture_ == nullptr || paletted_ == false) return nullptr;
    for (int i = 0; i < 256; ++i) {
      uint32_t argb;
      std::memcpy(&argb, palette_ + 4 * i, 4);
      rgb_[3 * i] = static_cast<uint8_t>(argb >> 16);
      rgb_[3 * i + 1] = static_cast<uint8_t>(argb >> 8);
      rgb_[3 * i + 2] = static_cast<uint8_t>(argb);
    }
    return rgb_;
  }

 private:
  static void NoFree(void*, uint8_t*) {}
  // The layout every program delivers: gray and indices as they are, colour
  // as R, G, B or R, G, B, A.
  static AVPixelFormat DeliveredFormat(AVPixelFormat decoded) {
    switch (decoded) {
      case AV_PIX_FMT_BGR24:
      case AV_PIX_FMT_RGB555LE:
        return AV_PIX_FMT_RGB24;
      case AV_PIX_FMT_BGRA:
        return AV_PIX_FMT_RGBA;
      default:
        return decoded;
    }
  }
  static void FreeFrame(void* opaque, uint8_t* data) {
    auto* self = static_cast<Ffmpeg*>(opaque);
    if (data != self->kept_) FreePicture(data);
  }

  // Frames through the same allocation routine as every picture here: a new
  // block per open in the editor regime, one kept block when warm. Frames that
  // swscale turns into the picture (colour in the file's order) are scratch,
  // kept in both regimes; the picture is then the new block.
  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int) {
    auto* self = static_cast<Ffmpeg*>(context->opaque);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const int bpp = format == AV_PIX_FMT_BGRA                                        ? 4
                    : format == AV_PIX_FMT_BGR24                                     ? 3
                    : format == AV_PIX_FMT_RGB555LE || format == AV_PIX_FMT_GRAY16LE ? 2
                                                                                     : 1;
    const int linesize = (frame->width * bpp + 63) & ~63;
    const size_t bytes = static_cast<size_t>(linesize) * frame->height;
    uint8_t* block;
    const bool keep = self->regime_ == Regime::Warm || DeliveredFormat(format) != format;
    if (keep) {
      if (self->keptSize_ != bytes) {
        if (self->kept_ != nullptr) FreePicture(self->kept_);
        self->kept_ = AllocatePicture(bytes);
        self->keptSize_ = bytes;
      }
      block = self->kept_;
    } else {
      block = AllocatePicture(bytes);
    }
    frame->buf[0] = av_buffer_create(block, bytes, FreeFrame, self, 0);
    frame->data[0] = block;
    frame->linesize[0] = linesize;
    if (format == AV_PIX_FMT_PAL8) {
      frame->buf[1] = av_buffer_create(self->palette_, sizeof self->palette_, NoFree, nullptr, 0);
      frame->data[1] = self->palette_;
      frame->linesize[1] = 4;
    }
    frame->extended_data = frame->data;
    return 0;
  }

  Regime regime_;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  uint8_t* file_ = nullptr;  // scratch, kept
  size_t capacity_ = 0;
  AVBufferRef* fileRef_ = nullptr;
  uint8_t* kept_ = nullptr;  // the frame's block, when kept
  size_t keptSize_ = 0;
  uint8_t* keptPicture_ = nullptr;  // the converted picture, when warm
  size_t keptPictureSize_ = 0;
  uint8_t* fresh_ = nullptr;  // the converted picture, editor regime
  alignas(64) uint8_t palette_[1024] = {};
  mutable uint8_t rgb_[768] = {};
  bool paletted_ = false;
  const uint8_t* picture_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace

std::unique_ptr<Opener> MakeOurs(void* module, Regime regime) {
  return std::make_unique<Ours>(*static_cast<tgahost::Module*>(module), regime);
}
std::unique_ptr<Opener> MakeStb(Regime regime) { return std::make_unique<Stb>(regime); }
std::unique_ptr<Opener> MakeFfmpeg(Regime regime) { return std::make_unique<Ffmpeg>(regime); }

}  // namespace bench
