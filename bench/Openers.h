// The programs the open benchmark compares, each doing the same job: from a
// TGA file in the page cache to a decoded picture in memory, 8 bits per
// channel (indexed pictures as indices plus palette, where the program can),
// with the file read inside the timing in the program's natural way.
//
// Two regimes:
//   editor: every open makes a new picture, through one allocation routine
//           with the same huge-page advice for all (tgahost's PictureAllocator);
//           decoder contexts and scratch memory are kept between opens.
//   warm:   everything is reused, the picture too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

enum class Regime { Editor, Warm };

// The one allocation routine for pictures and large scratch blocks.
uint8_t* AllocatePicture(size_t bytes);
void FreePicture(uint8_t* block);

class Opener {
 public:
  virtual ~Opener() = default;
  // One timed open of `path`; false when the program cannot open it.
  virtual bool Open(const std::string& path) = 0;
  // After the timing: releases what an editor would release when the document
  // is closed (the picture, in the editor regime).
  virtual void Release() = 0;
  // The decoded picture of the last open and its size in bytes.
  virtual const uint8_t* Picture() const = 0;
  virtual size_t PictureBytes() const = 0;
  // Indexed pictures: the palette of the last open, 256 entries of red, green
  // and blue; null for other pictures and for programs that deliver colours.
  virtual const uint8_t* Palette() const { return nullptr; }
};

// `module` is the loaded module (tgahost::Module*).
std::unique_ptr<Opener> MakeOurs(void* module, Regime regime);
std::unique_ptr<Opener> MakeStb(Regime regime);
std::unique_ptr<Opener> MakeFfmpeg(Regime regime);

// Reads the whole file into `*buffer` (grown with AllocatePicture, kept by the
// caller) with plain reads; `padding` bytes after the file's end are zeroed.
// Returns the file's size, or -1.
int64_t ReadWholeFile(const std::string& path, uint8_t** buffer, size_t* capacity, size_t padding);

}  // namespace bench
