#include "cli/metadata/TgaAdditions.h"

#include "format/Extension.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

using tgaformat::AttributesType;

constexpr size_t kTextWidth = tgaformat::kExtensionTextBytes - 1;   // 40
constexpr size_t kCommentWidth = tgaformat::kCommentLineBytes - 1;  // 80
constexpr size_t kImageIdBytes = 255;

tgaformat::TextField Span(const std::string& s) {
  return {{reinterpret_cast<const uint8_t*>(s.data()), s.size()}};
}

// UTF-8 as Latin-1; true when every character has a place in it.
bool ToLatin1(const std::string& text, std::string* out) {
  bool all = true;
  for (size_t i = 0; i < text.size();) {
    const int32_t c = NextCodePoint(text, &i);
    const bool fits = c >= 0 && c <= 0xFF;
    *out += fits ? static_cast<char>(c) : '?';
    all = all && fits;
  }
  return all;
}

// A date a TGA file holds: every part in its range (a leap second, which
// tIME may hold, taken to 59).
bool TgaDate(const DateStamp& d, DateStamp* out, Losses* losses) {
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
      d.second > 60) {
    losses->Add("the date " + Number(d.year) + "-" + Number(d.month) + "-" + Number(d.day) + " " +
                Number(d.hour) + ":" + Number(d.minute) + ":" + Number(d.second) +
                " is no date the extension area holds; it is not kept");
    return false;
  }
  *out = d;
  if (d.second == 60) {
    out->second = 59;
    losses->Add("the date's leap second is written as second 59, the last a TGA file holds");
  }
  return true;
}

}  // namespace

bool TgaAdditions::empty() const {
  return imageId.empty() && !extension && developerFields.empty();
}

std::string FitLatin1(const std::string& text, size_t width, const std::string& field,
                      Losses* losses) {
  std::string latin1;
  if (!ToLatin1(text, &latin1))
    losses->Add(field + " has characters Latin-1 lacks; they are written as ?");
  if (latin1.size() > width) {
    latin1.resize(width);
    losses->Add(field + " is cut to the " + Number(width) + " characters its field holds");
  }
  return latin1;
}

std::array<std::string, 4> CommentLines(const std::string& comment, Losses* losses) {
  std::string latin1;
  if (!ToLatin1(comment, &latin1))
    losses->Add("the comment has characters Latin-1 lacks; they are written as ?");
  std::vector<std::string> lines;
  bool wrapped = false;
  size_t from = 0;
  while (from <= latin1.size()) {
    size_t end = latin1.find('\n', from);
    if (end == std::string::npos) end = latin1.size();
    std::string line = latin1.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    do {
      lines.push_back(line.substr(0, kCommentWidth));
      wrapped = wrapped || line.size() > kCommentWidth;
      line.erase(0, kCommentWidth);
    } while (!line.empty());
    from = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (wrapped)
    losses->Add("the comment's lines longer than " + Number(kCommentWidth) +
                " characters go on over the next of the extension area's lines");
  if (lines.size() > tgaformat::kCommentLines)
    losses->Add("the comment is cut to the extension area's " + Number(tgaformat::kCommentLines) +
                " lines of " + Number(kCommentWidth) + " characters");
  std::array<std::string, 4> out;
  for (size_t i = 0; i < out.size() && i < lines.size(); ++i) out[i] = lines[i];
  return out;
}

uint8_t AttributesTypeOf(const tgaformat::Header& written, int planes, int sourceType) {
  const bool trueColour = tgaformat::BaseImageType(written.imageType) ==
                          static_cast<uint8_t>(tgaformat::ImageType::TrueColor);
  auto type = [](AttributesType t) { return static_cast<uint8_t>(t); };
  if (!trueColour || written.pixelDepth == 24) return type(AttributesType::NoAlpha);
  // Fourth bytes the source says hold no alpha are data the descriptor now
  // announces (the module writes 8 attribute bits): data that may be ignored.
  if (written.pixelDepth == 32 && planes >= 4 &&
      sourceType == static_cast<int>(AttributesType::NoAlpha))
    return type(AttributesType::Ignorable);
  if (written.pixelDepth == 32 && planes >= 4 && sourceType >= 0 &&
      sourceType <= static_cast<int>(AttributesType::Premultiplied))
    return static_cast<uint8_t>(sourceType);
  return type(AttributesType::Alpha);
}

TgaAdditions AdditionsFor(const Metadata& m, const tgaformat::Header& written, int planes,
                          Losses* losses) {
  TgaAdditions a;
  a.imageId = !m.imageId.empty()      ? m.imageId.substr(0, kImageIdBytes)
              : m.description.empty() ? ""
                                      : FitLatin1(m.description, kImageIdBytes,
                                                  "the Description text (the image ID)", losses);
  a.developerFields = m.developerFields;
  const uint8_t attributes = AttributesTypeOf(written, planes, m.attributesType);
  if (m.extension) {
    // A TGA source: its fields as they stand, but for what is true of the
    // output.
    tgaformat::ExtensionFields x = tgaformat::ParseExtension(m.extension->data());
    x.size = tgaformat::kExtensionAreaBytes;
    x.attributesType = attributes;
    std::array<uint8_t, tgaformat::kExtensionAreaBytes> bytes;
    tgaformat::ExtensionBytes(x, bytes.data());
    a.extension = bytes;
    a.colorCorrection = m.colorCorrection;
    a.scanLineTable = m.scanLineTable;
    std::string why;
    if (m.stamp && !EncodeStamp(*m.stamp, written, &a.postageStamp, &why))
      losses->Add("the postage stamp is not carried: " + why);
    return a;
  }
  const bool fields = !m.author.empty() || !m.comment.empty() || !m.jobName.empty() ||
                      !m.software.empty() || m.date || m.jobTime || m.softwareVersion != 0 ||
                      (m.versionLetter != ' ' && m.versionLetter != 0) || m.keyColor != 0 ||
                      m.aspect.set() || m.gamma.set();
  if (!fields) return a;
  const std::string author = FitLatin1(m.author, kTextWidth, "the Author text", losses);
  const std::array<std::string, 4> comments = CommentLines(m.comment, losses);
  const std::string job = FitLatin1(m.jobName, kTextWidth, "the Job Name text", losses);
  const std::string software = FitLatin1(m.software, kTextWidth, "the software's name", losses);
  tgaformat::ExtensionFields x{};
  x.size = tgaformat::kExtensionAreaBytes;
  x.author = Span(author);
  for (size_t line = 0; line < comments.size(); ++line) x.comments[line] = Span(comments[line]);
  DateStamp date;
  if (m.date && TgaDate(*m.date, &date, losses)) {
    x.year = date.year;
    x.month = date.month;
    x.day = date.day;
    x.hour = date.hour;
    x.minute = date.minute;
    x.second = date.second;
  }
  x.jobName = Span(job);
  if (m.jobTime) {
    x.jobHours = m.jobTime->hours;
    x.jobMinutes = m.jobTime->minutes;
    x.jobSeconds = m.jobTime->seconds;
  }
  x.software = Span(software);
  x.softwareVersion = m.softwareVersion;
  x.versionLetter = m.versionLetter;
  x.keyColor = m.keyColor;
  x.aspectNumerator = m.aspect.numerator;
  x.aspectDenominator = m.aspect.denominator;
  x.gammaNumerator = m.gamma.numerator;
  x.gammaDenominator = m.gamma.denominator;
  x.attributesType = attributes;
  std::array<uint8_t, tgaformat::kExtensionAreaBytes> bytes;
  tgaformat::ExtensionBytes(x, bytes.data());
  a.extension = bytes;
  return a;
}

}  // namespace tgacli
