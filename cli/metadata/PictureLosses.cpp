#include "cli/metadata/PictureLosses.h"

#include "format/Extension.h"
#include "format/Header.h"
#include "inspect/TextFields.h"

namespace tgacli {

std::string AttributeBitLoss(const FileFacts& f, const ImageScan& scan) {
  const tgaformat::Header& h = f.header;
  if (tgaformat::BaseImageType(h.imageType) !=
          static_cast<uint8_t>(tgaformat::ImageType::TrueColor) ||
      h.pixelDepth != 16 || !scan.scanned || scan.alphaBits != 1 || scan.alphaMin >= scan.alphaMax)
    return "";
  return "the 16-bit pixels' attribute bits differ (0 in some pixels, 1 in others); they are not "
         "opened as alpha, as the module reads 16-bit files";
}

std::string DepthLoss(const tgahost::Document& doc, int writtenDepth, int sourceType) {
  if (doc.planes != 4 || (writtenDepth != 16 && writtenDepth != 24) ||
      sourceType == static_cast<int>(tgaformat::AttributesType::NoAlpha) ||
      sourceType == static_cast<int>(tgaformat::AttributesType::Ignorable))
    return "";
  uint64_t translucent = 0;
  for (size_t i = 3; i < doc.pixels.size(); i += 4) translucent += doc.pixels[i] != 255;
  if (translucent == 0) return "";
  return "the alpha is not saved at " + Number(static_cast<uint64_t>(writtenDepth)) +
         " bits per pixel: " + Counted(translucent, "pixel is", "pixels are") + " not opaque";
}

std::string PremultipliedLoss(int sourceType, bool toPng, bool alphaWritten) {
  if (sourceType != static_cast<int>(tgaformat::AttributesType::Premultiplied)) return "";
  if (!alphaWritten)
    return "the colours are premultiplied by their alpha (attributes type 4) and are kept as "
           "stored, without the alpha";
  if (toPng)
    return "the colours are premultiplied by their alpha (attributes type 4) and are written as "
           "stored: a PNG's colours are not premultiplied, so translucent pixels show darker";
  return "";
}

std::vector<std::string> PngReadingLosses(int bitDepth, int colourType, bool transparency) {
  // PNG's colour types.
  constexpr int kGray = 0, kPalette = 3, kGrayAlpha = 4;
  std::vector<std::string> losses;
  if (bitDepth == 16) losses.push_back("the PNG's 16-bit samples are taken to 8 bits");
  if (colourType == kGrayAlpha)
    losses.push_back(
        "the gray picture with alpha is saved as RGB with alpha (four planes): the "
        "module writes no gray with alpha");
  if (colourType == kPalette && transparency)
    losses.push_back(
        "the palette with transparency (tRNS) is saved as RGB with alpha (four "
        "planes), not as indexed colour: an indexed TGA file has no alpha");
  if (colourType == kGray && transparency)
    losses.push_back(
        "the gray picture with a transparent level (tRNS) is saved as RGB with alpha "
        "(four planes)");
  return losses;
}

}  // namespace tgacli
