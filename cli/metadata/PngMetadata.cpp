#include "cli/metadata/PngMetadata.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "inspect/TextFields.h"

namespace tgacli {

namespace {

constexpr uint64_t kGammaScale = 100000;
constexpr uint64_t kLargestChunkValue = 0x7FFFFFFF;  // PNG's four-byte numbers

bool AllLatin1(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const int32_t c = NextCodePoint(utf8, &i);
    if (c < 0 || c > 0xFF) return false;
  }
  return true;
}

void AddText(PngMetadata* p, const char* keyword, const std::string& text) {
  if (!text.empty()) p->texts.push_back({keyword, text, !AllLatin1(text)});
}

std::string VersionText(uint16_t version, uint8_t letter) {
  const bool hasLetter = letter != ' ' && letter != 0;
  if (version == 0 && !hasLetter) return "";
  char v[24];
  std::snprintf(v, sizeof v, "%u.%02u", version / 100u, version % 100u);
  return std::string(v) + (hasLetter ? Latin1ToUtf8(&letter, 1) : "");
}

bool ValidPngTime(const DateStamp& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.hour <= 23 &&
         d.minute <= 59 && d.second <= 60;
}

std::string DateText(const DateStamp& d) {
  char t[64];
  std::snprintf(t, sizeof t, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{d.year}, unsigned{d.month},
                unsigned{d.day}, unsigned{d.hour}, unsigned{d.minute}, unsigned{d.second});
  return t;
}

// Reads a number of `min` to `max` digits at s[*i].
bool Digits(const std::string& s, size_t* i, size_t min, size_t max, uint32_t* value) {
  size_t n = 0;
  uint32_t v = 0;
  while (*i + n < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[*i + n]))) {
    v = v * 10 + static_cast<uint32_t>(s[*i + n] - '0');
    ++n;
  }
  if (n < min) return false;
  *i += n;
  *value = v;
  return true;
}

bool Take(const std::string& s, size_t* i, char c) {
  if (*i < s.size() && s[*i] == c) {
    ++*i;
    return true;
  }
  return false;
}

void SkipSpaces(const std::string& s, size_t* i) {
  while (*i < s.size() && s[*i] == ' ') ++*i;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysOf(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void DateOf(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// A zone at s[*i]: "Z", "GMT", "UTC", "UT", or +hh[[:]mm]; its offset east
// of UTC in minutes. Nothing there is no zone (0).
bool Zone(const std::string& s, size_t* i, int* minutes) {
  *minutes = 0;
  if (*i >= s.size()) return true;
  for (const char* name : {"GMT", "UTC", "UT", "Z"})
    if (s.compare(*i, std::strlen(name), name) == 0) {
      *i += std::strlen(name);
      return true;
    }
  if (s[*i] != '+' && s[*i] != '-') return false;
  const int sign = s[*i] == '-' ? -1 : 1;
  ++*i;
  uint32_t hh = 0, mm = 0;
  if (!Digits(s, i, 2, 2, &hh)) return false;
  Take(s, i, ':');
  if (*i < s.size() && !Digits(s, i, 2, 2, &mm)) return false;
  if (hh > 23 || mm > 59) return false;
  *minutes = sign * static_cast<int>(hh * 60 + mm);
  return true;
}

bool Finish(int64_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
            uint32_t second, int zoneMinutes, DateStamp* out) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  if (zoneMinutes != 0) {
    const int64_t t = (DaysOf(year, month, day) * 24 + hour) * 60 + minute - zoneMinutes;
    const int64_t days = (t >= 0 ? t : t - 1439) / 1440;
    const int64_t inDay = t - days * 1440;
    unsigned m, d;
    DateOf(days, &year, &m, &d);
    month = m;
    day = d;
    hour = static_cast<uint32_t>(inDay / 60);
    minute = static_cast<uint32_t>(inDay % 60);
  }
  if (year < 0 || year > 0xFFFF) return false;
  *out = {static_cast<uint16_t>(year),   static_cast<uint16_t>(month),
          static_cast<uint16_t>(day),    static_cast<uint16_t>(hour),
          static_cast<uint16_t>(minute), static_cast<uint16_t>(second)};
  return true;
}

bool ParseIso(const std::string& s, DateStamp* out) {
  size_t i = 0;
  uint32_t y, mo, d, h = 0, mi = 0, sec = 0;
  if (!Digits(s, &i, 4, 4, &y) || !Take(s, &i, '-') || !Digits(s, &i, 2, 2, &mo) ||
      !Take(s, &i, '-') || !Digits(s, &i, 2, 2, &d))
    return false;
  if (Take(s, &i, 'T') || Take(s, &i, ' ')) {
    if (!Digits(s, &i, 2, 2, &h) || !Take(s, &i, ':') || !Digits(s, &i, 2, 2, &mi)) return false;
    if (Take(s, &i, ':') && !Digits(s, &i, 2, 2, &sec)) return false;
    if (Take(s, &i, '.') || Take(s, &i, ',')) {
      uint32_t fraction;
      if (!Digits(s, &i, 1, 9, &fraction)) return false;
    }
    SkipSpaces(s, &i);
  }
  int zone = 0;
  return Zone(s, &i, &zone) && i == s.size() && Finish(y, mo, d, h, mi, sec, zone, out);
}

bool ParseRfc1123(const std::string& s, DateStamp* out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  size_t i = 0;
  const size_t comma = s.find(',');
  if (comma != std::string::npos && comma <= 9) i = comma + 1;
  SkipSpaces(s, &i);
  uint32_t d, y, h, mi, sec = 0, mo = 0;
  if (!Digits(s, &i, 1, 2, &d)) return false;
  SkipSpaces(s, &i);
  for (uint32_t m = 0; m < 12 && mo == 0; ++m)
    if (s.compare(i, 3, kMonths[m]) == 0) mo = m + 1;
  if (mo == 0) return false;
  i += 3;
  SkipSpaces(s, &i);
  if (!Digits(s, &i, 4, 4, &y)) return false;
  SkipSpaces(s, &i);
  if (!Digits(s, &i, 1, 2, &h) || !Take(s, &i, ':') || !Digits(s, &i, 2, 2, &mi)) return false;
  if (Take(s, &i, ':') && !Digits(s, &i, 2, 2, &sec)) return false;
  SkipSpaces(s, &i);
  int zone = 0;
  return Zone(s, &i, &zone) && i == s.size() && Finish(y, mo, d, h, mi, sec, zone, out);
}

// "Name 2.13b": the name and the version the text ends with, as TGA keeps
// them; the whole text is the name when it ends in no such version.
void SplitSoftware(const std::string& text, Metadata* m) {
  const size_t space = text.rfind(' ');
  const std::string token = space == std::string::npos ? text : text.substr(space + 1);
  size_t i = 0;
  uint32_t whole, hundredths;
  if (Digits(token, &i, 1, 3, &whole) && Take(token, &i, '.') &&
      Digits(token, &i, 2, 2, &hundredths) && whole * 100 + hundredths <= 0xFFFF &&
      (i == token.size() ||
       (i + 1 == token.size() && std::isalpha(static_cast<unsigned char>(token[i]))))) {
    m->softwareVersion = static_cast<uint16_t>(whole * 100 + hundredths);
    m->versionLetter = i < token.size() ? static_cast<uint8_t>(token[i]) : ' ';
    m->software = space == std::string::npos ? "" : text.substr(0, space);
    return;
  }
  m->software = text;
}

bool ParseJobTime(const std::string& s, JobTime* t) {
  size_t i = 0;
  uint32_t h, mi, sec;
  if (!Digits(s, &i, 1, 5, &h) || !Take(s, &i, ':') || !Digits(s, &i, 2, 2, &mi) ||
      !Take(s, &i, ':') || !Digits(s, &i, 2, 2, &sec) || i != s.size() || h > 0xFFFF || mi > 59 ||
      sec > 59)
    return false;
  *t = {static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(sec)};
  return true;
}

std::string Quoted(const std::string& text) {
  return "'" + (text.size() > 60 ? text.substr(0, 57) + "..." : text) + "'";
}

}  // namespace

uint32_t GammaChunkOf(Fraction gamma) {
  if (!gamma.set()) return 0;
  const uint64_t value = (kGammaScale * gamma.denominator + gamma.numerator / 2) / gamma.numerator;
  return value == 0 || value > kLargestChunkValue ? 0 : static_cast<uint32_t>(value);
}

bool GammaOfChunk(uint32_t chunk, Fraction* gamma) {
  if (chunk == 0 || chunk > kLargestChunkValue) return false;
  auto tryDenominator = [&](uint64_t d) {
    const uint64_t n = (d * kGammaScale + chunk / 2) / chunk;
    if (n == 0 || n > 0xFFFF) return false;
    const Fraction f{static_cast<uint16_t>(n), static_cast<uint16_t>(d)};
    if (GammaChunkOf(f) != chunk) return false;
    *gamma = f;
    return true;
  };
  for (uint64_t d : {10, 100, 1000})
    if (tryDenominator(d)) return true;
  for (uint64_t d = 1; d <= 0xFFFF; ++d)
    if (tryDenominator(d)) return true;
  return false;
}

bool ParseCreationTime(const std::string& text, DateStamp* date) {
  std::string s = text;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return ParseIso(s, date) || ParseRfc1123(s, date);
}

PngMetadata PngMetadataOf(const Metadata& m, size_t imageResourcesBytes, Losses* losses) {
  PngMetadata p;
  AddText(&p, kKeyDescription, m.description);
  const size_t nul = m.imageId.find('\0');
  if (nul != std::string::npos &&
      m.imageId.find_first_not_of(std::string(1, '\0'), nul) != std::string::npos)
    losses->Add("the image ID's bytes after its first NUL have no place in a PNG's text");
  AddText(&p, kKeyAuthor, m.author);
  AddText(&p, kKeyComment, m.comment);
  AddText(&p, kKeyJobName, m.jobName);
  if (m.jobTime) {
    char t[32];
    std::snprintf(t, sizeof t, "%u:%02u:%02u", unsigned{m.jobTime->hours},
                  unsigned{m.jobTime->minutes}, unsigned{m.jobTime->seconds});
    AddText(&p, kKeyJobTime, t);
  }
  const std::string version = VersionText(m.softwareVersion, m.versionLetter);
  AddText(&p, kKeySoftware,
          m.software.empty() ? version
          : version.empty()  ? m.software
                             : m.software + " " + version);
  if (m.date) {
    if (ValidPngTime(*m.date))
      p.time = PngTime{m.date->year,
                       static_cast<uint8_t>(m.date->month),
                       static_cast<uint8_t>(m.date->day),
                       static_cast<uint8_t>(m.date->hour),
                       static_cast<uint8_t>(m.date->minute),
                       static_cast<uint8_t>(m.date->second)};
    else
      losses->Add("the date stamp " + DateText(*m.date) +
                  " is no date a PNG's tIME holds; it is not kept");
  }
  if (m.gamma.set()) {
    p.gamma = GammaChunkOf(m.gamma);
    if (p.gamma == 0)
      losses->Add("the gamma " + Number(m.gamma.numerator) + "/" + Number(m.gamma.denominator) +
                  " is none a PNG's gAMA holds; it is not kept");
  }
  if (m.aspect.set()) {
    const uint32_t g = std::gcd(uint32_t{m.aspect.numerator}, uint32_t{m.aspect.denominator});
    // Pixels per unit are the inverse of a pixel's size.
    p.physical = PngPhysical{m.aspect.denominator / g, m.aspect.numerator / g, 0};
  }
  if (m.keyColor != 0) {
    char key[16];
    std::snprintf(key, sizeof key, "0x%08X", static_cast<unsigned>(m.keyColor));
    losses->Add(std::string("the key colour (") + key + ") has no place in a PNG");
  }
  if (!m.colorCorrection.empty()) losses->Add("the colour-correction table has no place in a PNG");
  if (m.stamp)
    losses->Add("the postage stamp (" + Number(m.stamp->width) + " x " + Number(m.stamp->height) +
                ") has no place in a PNG; targa stamp writes it as one of its own");
  std::vector<uint16_t> tags;
  for (const DeveloperField& f : m.developerFields)
    if (!f.resources) tags.push_back(f.tag);
  if (!tags.empty()) {
    std::string list;
    for (size_t i = 0; i < tags.size(); ++i)
      list += (i == 0 ? "" : i + 1 == tags.size() ? " and " : ", ") + Number(tags[i]);
    const bool one = tags.size() == 1;
    losses->Add(
        std::string(one ? "the developer field with tag " : "the developer fields with tags ") +
        list + (one ? " has" : " have") + " no place in a PNG");
  }
  if (imageResourcesBytes != 0)
    losses->Add("the host's image resources (" + Counted(imageResourcesBytes, "byte", "bytes") +
                ", developer tag " + Number(tgaformat::kDeveloperTagResources) +
                ") have no place in a PNG");
  return p;
}

Metadata MetadataOfPng(const PngMetadata& p, Losses* losses) {
  Metadata m;
  std::vector<std::string> seen;
  std::string creationTime;
  bool hasCreationTime = false;
  for (const PngText& t : p.texts) {
    const std::string& k = t.keyword;
    const bool again = std::find(seen.begin(), seen.end(), k) != seen.end();
    seen.push_back(k);
    if (k == kKeyComment) {
      m.comment += (m.comment.empty() ? "" : "\n") + t.text;
      continue;
    }
    const bool known = k == kKeyDescription || k == kKeyAuthor || k == kKeyJobName ||
                       k == kKeyJobTime || k == kKeySoftware || k == kKeyCreationTime;
    if (!known || again) {
      losses->Add(std::string(again ? "a second " : "the ") + "'" + k +
                  "' text has no place in a TGA file");
      continue;
    }
    if (k == kKeyDescription) m.description = t.text;
    if (k == kKeyAuthor) m.author = t.text;
    if (k == kKeyJobName) m.jobName = t.text;
    if (k == kKeySoftware) SplitSoftware(t.text, &m);
    if (k == kKeyJobTime) {
      JobTime time;
      if (ParseJobTime(t.text, &time))
        m.jobTime = time;
      else
        losses->Add("the Job Time text " + Quoted(t.text) +
                    " is no job time the extension area holds (H:MM:SS); it is not kept");
    }
    if (k == kKeyCreationTime) {
      creationTime = t.text;
      hasCreationTime = true;
    }
  }
  if (p.time)
    m.date = DateStamp{p.time->year, p.time->month,  p.time->day,
                       p.time->hour, p.time->minute, p.time->second};
  if (hasCreationTime) {
    DateStamp date;
    const bool parsed = ParseCreationTime(creationTime, &date);
    if (!m.date && parsed)
      m.date = date;
    else if (!parsed)
      losses->Add("the Creation Time text " + Quoted(creationTime) +
                  " is no date the extension area holds; it is not kept");
    else if (!(date == *m.date))
      losses->Add("the Creation Time text " + Quoted(creationTime) +
                  " is not kept: the date stamp comes from tIME");
  }
  if (p.gamma != 0 && !GammaOfChunk(p.gamma, &m.gamma))
    losses->Add("the gAMA of " + Number(p.gamma) + " is no gamma the extension area holds; it " +
                "is not kept");
  if (p.physical) {
    const PngPhysical& ph = *p.physical;
    const uint32_t g = ph.x != 0 && ph.y != 0 ? std::gcd(ph.x, ph.y) : 1;
    const bool fits = ph.x != 0 && ph.y != 0 && ph.y / g <= 0xFFFF && ph.x / g <= 0xFFFF;
    if (!fits)
      losses->Add("the pixel aspect of pHYs (" + Number(ph.x) + " x " + Number(ph.y) +
                  " pixels per unit) does not fit the extension area's 16-bit ratio; it is not "
                  "kept");
    else
      m.aspect = {static_cast<uint16_t>(ph.y / g), static_cast<uint16_t>(ph.x / g)};
    if (ph.unit == 1)
      losses->Add("the resolution of pHYs (" + Number(ph.x) + " x " + Number(ph.y) +
                  " pixels per metre) has no place in a TGA file" +
                  (fits ? "; its pixel aspect is kept" : ""));
  }
  return m;
}

}  // namespace tgacli
