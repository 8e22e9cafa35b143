#include "cli/metadata/Metadata.h"

#include "format/Extension.h"
#include "format/Header.h"
#include "format/Pixels.h"
#include "format/Tables.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

using tgaformat::ImageType;

// The kind of stamp an image of this type and depth holds; false for none.
bool StampKindOf(uint8_t imageType, uint8_t pixelDepth, Stamp::Kind* kind) {
  switch (static_cast<ImageType>(tgaformat::BaseImageType(imageType))) {
    case ImageType::ColorMapped:
      *kind = Stamp::Kind::Indexed;
      return pixelDepth == 8;
    case ImageType::Grayscale:
      *kind = Stamp::Kind::Gray;
      return pixelDepth == 8;
    case ImageType::TrueColor:
      *kind = Stamp::Kind::Rgb;
      return pixelDepth == 15 || pixelDepth == 16 || pixelDepth == 24 || pixelDepth == 32;
    default:
      return false;
  }
}

std::string Located(uint64_t bytes, uint64_t offset) {
  return Counted(bytes, "byte", "bytes") + " at offset " + Number(offset);
}

void ReadStamp(FileReader& reader, const FileFacts& facts, uint32_t offset, Metadata* m,
               Losses* losses) {
  const tgaformat::Header& h = facts.header;
  uint8_t head[tgaformat::kPostageStampHeadBytes];
  if (!reader.Read(offset, head, sizeof head)) {
    if (!reader.failed())
      losses->Add("the postage stamp at offset " + Number(offset) +
                  " lies outside the file; it is not carried");
    return;
  }
  const tgaformat::StampSize size = tgaformat::ParseStampSize(head);
  const uint64_t bytes = tgaformat::PostageStampBytes(size, h.pixelDepth);
  if (!reader.Holds(offset, bytes)) {
    losses->Add("the postage stamp (" + Number(size.width) + " x " + Number(size.height) + ", " +
                Located(bytes, offset) + ") runs past the end of the file; it is not carried");
    return;
  }
  std::vector<uint8_t> stored(static_cast<size_t>(bytes - sizeof head));
  if (!reader.Read(offset + sizeof head, stored.data(), stored.size())) return;
  Stamp stamp;
  std::string why;
  if (!DecodeStamp(stored.data(), size.width, size.height, h.imageType, h.pixelDepth,
                   h.imageDescriptor, &stamp, &why)) {
    losses->Add("the postage stamp cannot be carried: " + why);
    return;
  }
  m->stamp = std::move(stamp);
}

void ReadDeveloperFields(FileReader& reader, const FileFacts& facts, Metadata* m, Losses* losses) {
  const DeveloperDirectory& d = *facts.developer;
  if (d.entries.size() < tgaformat::DeveloperEntriesWalked(d.count))
    losses->Add("the developer directory lists " + Number(d.count) + " entries, of which the " +
                "file holds " + Number(d.entries.size()) + "; the others are not carried");
  bool resourcesFound = false;
  uint64_t carried = 0;
  for (const tgaformat::DeveloperEntry& e : d.entries) {
    // The host's image resources travel with the picture, and the module
    // writes them in a field of its own.
    const bool resources = !resourcesFound && d.resources && e.tag == d.resources->tag &&
                           e.offset == d.resources->offset && e.size == d.resources->size;
    resourcesFound = resourcesFound || resources;
    if (resources && e.size != 0) {
      m->developerFields.push_back({e.tag, {}, true});
      continue;
    }
    const std::string field = "the developer field with tag " + Number(e.tag);
    if (!reader.Holds(e.offset, e.size)) {
      losses->Add(field + " (" + Located(e.size, e.offset) +
                  ") lies outside the file; it is not carried");
      continue;
    }
    if (carried + e.size > kCarriedDeveloperBytes) {
      losses->Add(field + " (" + Counted(e.size, "byte", "bytes") +
                  ") is not carried: " + "the command carries at most " +
                  Number(kCarriedDeveloperBytes >> 20) + " MiB of developer fields");
      continue;
    }
    DeveloperField f;
    f.tag = e.tag;
    f.resources = resources;
    f.bytes.resize(e.size);
    if (e.size != 0 && !reader.Read(e.offset, f.bytes.data(), f.bytes.size())) return;
    carried += e.size;
    m->developerFields.push_back(std::move(f));
  }
}

}  // namespace

bool Metadata::empty() const {
  return description.empty() && author.empty() && comment.empty() && jobName.empty() &&
         software.empty() && !date && !jobTime && softwareVersion == 0 &&
         (versionLetter == ' ' || versionLetter == 0) && keyColor == 0 && !aspect.set() &&
         !gamma.set() && imageId.empty() && !extension && colorCorrection.empty() && !stamp &&
         !scanLineTable && developerFields.empty();
}

bool ReadTgaMetadata(FileReader& reader, const FileFacts& facts, Metadata* m, Losses* losses) {
  m->imageId = facts.imageId;
  m->description =
      FieldText(reinterpret_cast<const uint8_t*>(facts.imageId.data()), facts.imageId.size());
  if (facts.developer) ReadDeveloperFields(reader, facts, m, losses);
  if (reader.failed()) return false;
  if (!facts.extension) return true;
  const ExtensionArea& e = *facts.extension;
  if (!e.complete) {
    losses->Add("the extension area (" + Counted(e.size, "byte", "bytes") + " at offset " +
                Number(e.offset) + ") is too short for its " +
                Number(tgaformat::kExtensionAreaBytes) + " bytes of fields; it is not carried");
    return true;
  }
  std::array<uint8_t, tgaformat::kExtensionAreaBytes> bytes;
  if (!reader.Read(e.offset, bytes.data(), bytes.size())) return false;
  m->extension = bytes;
  m->author = e.author.text;
  m->comment = e.CommentText();
  m->jobName = e.jobName.text;
  m->software = e.software.text;
  if (e.dateSet()) m->date = DateStamp{e.year, e.month, e.day, e.hour, e.minute, e.second};
  if (e.jobTimeSet()) m->jobTime = JobTime{e.jobHours, e.jobMinutes, e.jobSeconds};
  m->softwareVersion = e.softwareVersion;
  m->versionLetter = e.versionLetter;
  m->keyColor = e.keyColor;
  m->aspect = {e.aspectNumerator, e.aspectDenominator};
  m->gamma = {e.gammaNumerator, e.gammaDenominator};
  m->attributesType = e.attributesType;
  m->scanLineTable = e.scanLineOffset != 0;
  if (e.colorCorrectionOffset != 0) {
    if (reader.Holds(e.colorCorrectionOffset, tgaformat::kColorCorrectionBytes)) {
      m->colorCorrection.resize(tgaformat::kColorCorrectionBytes);
      if (!reader.Read(e.colorCorrectionOffset, m->colorCorrection.data(),
                       m->colorCorrection.size()))
        return false;
    } else {
      losses->Add("the colour-correction table (" +
                  Located(tgaformat::kColorCorrectionBytes, e.colorCorrectionOffset) +
                  ") runs past the end of the file; it is not carried");
    }
  }
  if (e.postageStampOffset != 0) ReadStamp(reader, facts, e.postageStampOffset, m, losses);
  return !reader.failed();
}

bool DecodeStamp(const uint8_t* stored, uint8_t width, uint8_t height, uint8_t imageType,
                 uint8_t pixelDepth, uint8_t descriptor, Stamp* stamp, std::string* why) {
  Stamp::Kind kind;
  if (!StampKindOf(imageType, pixelDepth, &kind)) {
    *why = "its pixels are " + Number(pixelDepth) + "-bit " +
           (KnownImageType(imageType) ? ImageTypeName(imageType) : "pixels of an unknown type");
    return false;
  }
  stamp->kind = kind;
  stamp->width = width;
  stamp->height = height;
  stamp->alpha = kind == Stamp::Kind::Rgb && pixelDepth == 32;
  const uint32_t b = tgaformat::PixelBytesRoundedUp(pixelDepth);
  const size_t out = kind == Stamp::Kind::Rgb ? 4 : 1;
  stamp->pixels.assign(size_t{width} * height * out, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = stored + tgaformat::StoredPixelIndex(x, y, width, height, descriptor) * b;
      uint8_t* q = &stamp->pixels[(size_t{y} * width + x) * out];
      if (kind != Stamp::Kind::Rgb) {
        q[0] = p[0];
      } else if (b == 2) {
        tgaformat::Unpack16(p[0], p[1], q);
        q[3] = 255;
      } else {
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = b == 4 ? p[3] : 255;
      }
    }
  return true;
}

bool EncodeStamp(const Stamp& stamp, const tgaformat::Header& h, std::vector<uint8_t>* bytes,
                 std::string* why) {
  Stamp::Kind kind;
  if (!StampKindOf(h.imageType, h.pixelDepth, &kind) || kind != stamp.kind) {
    *why = "the picture is written as another kind";
    return false;
  }
  const uint32_t b = tgaformat::PixelBytesRoundedUp(h.pixelDepth);
  const size_t in = kind == Stamp::Kind::Rgb ? 4 : 1;
  bytes->assign(tgaformat::PostageStampBytes({stamp.width, stamp.height}, h.pixelDepth), 0);
  (*bytes)[0] = stamp.width;
  (*bytes)[1] = stamp.height;
  uint8_t* pixels = bytes->data() + tgaformat::kPostageStampHeadBytes;
  for (uint32_t y = 0; y < stamp.height; ++y)
    for (uint32_t x = 0; x < stamp.width; ++x) {
      const uint8_t* p = &stamp.pixels[(size_t{y} * stamp.width + x) * in];
      uint8_t* q =
          pixels +
          tgaformat::StoredPixelIndex(x, y, stamp.width, stamp.height, h.imageDescriptor) * b;
      if (kind != Stamp::Kind::Rgb) {
        q[0] = p[0];
      } else if (b == 2) {
        tgaformat::WriteLe16(q, tgaformat::Pack16(p[0], p[1], p[2], true));
      } else {
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        if (b == 4) q[3] = p[3];
      }
    }
  return true;
}

}  // namespace tgacli
