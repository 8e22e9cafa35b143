/*
 * Maps each fault kind to a fixed lower-case, hyphenated identifier for diagnostics. The function
 * keeps no state and hands back string literals, so the pointer stays valid for the whole run and
 * the caller must not free it.
 */
#include "format/Faults.h"

namespace tgaformat {

const char* FaultName(FaultKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point at a
  // kind added to FaultKind but not named here.
  switch (kind) {
    case FaultKind::None:
      return "none";
    case FaultKind::FileShorterThanHeader:
      return "file-shorter-than-header";
    case FaultKind::FileTooLarge:
      return "file-too-large";
    case FaultKind::FooterWithoutDot:
      return "footer-without-dot";
    case FaultKind::ExtensionPastFooter:
      return "extension-past-footer";
    case FaultKind::DeveloperPastFooter:
      return "developer-past-footer";
    case FaultKind::ResourcesPastEnd:
      return "resources-past-end";
    case FaultKind::ColorMapTypeUnknown:
      return "color-map-type-unknown";
    case FaultKind::ImageTypeUnknown:
      return "image-type-unknown";
    case FaultKind::WidthOutOfRange:
      return "width-out-of-range";
    case FaultKind::HeightOutOfRange:
      return "height-out-of-range";
    case FaultKind::ColorMapTooLong:
      return "color-map-too-long";
    case FaultKind::ImageIdPastLimit:
      return "image-id-past-limit";
    case FaultKind::ColorMappedWithoutMap:
      return "color-mapped-without-map";
    case FaultKind::ColorMappedDepth:
      return "color-mapped-depth";
    case FaultKind::TrueColorDepth:
      return "true-color-depth";
    case FaultKind::GrayscaleDepth:
      return "grayscale-depth";
    case FaultKind::ColorMapEmpty:
      return "color-map-empty";
    case FaultKind::ColorMapFirstNegative:
      return "color-map-first-negative";
    case FaultKind::ColorMapEntrySize:
      return "color-map-entry-size";
    case FaultKind::ColorMapPastLimit:
      return "color-map-past-limit";
    case FaultKind::HostModeRefused:
      return "host-mode-refused";
    case FaultKind::RawDataShort:
      return "raw-data-short";
    case FaultKind::RunLengthRunsIntoArea:
      return "run-length-runs-into-area";
    case FaultKind::RunLengthRunsOut:
      return "run-length-runs-out";
  }
  // Reached only by a value that matches no case, such as a number cast to FaultKind. The result
  // is therefore never null and can be printed without a check.
  return "unknown";
}

}  // namespace tgaformat
