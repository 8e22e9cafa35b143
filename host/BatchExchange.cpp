/*
 * Moves one batch between the module's buffer and the document, whose pixels are interleaved in
 * rows without gaps. The record's area is checked against the document first; then the plane map
 * and steps become byte offsets, which decide between a plain copy, a red-blue swap and
 * sample-by-sample loops. A read of whole, gapless rows in either of the first two layouts goes as
 * one span through BatchCopy.h; other batches go row by row.
 */
#include "host/BatchExchange.h"

#include <cstddef>
#include <cstring>

#include "host/BatchCopy.h"
#include "host/Swizzle.h"
#include "interface/Results.h"

namespace tgahost {

int16_t ExchangeBatch(const HostFormatRecord& r, Document* doc, bool intoDocument) {
  if (doc == nullptr || r.pixelData == nullptr) return 0;
  const int32_t top = r.areaTop, bottom = r.areaBottom, left = r.areaLeft, right = r.areaRight;
  const int32_t planes = r.lastPlane - r.firstPlane + 1;
  // Reading delivers every plane of the document; a save may take fewer.
  const bool planesFit =
      intoDocument ? planes == doc->planes : planes >= 1 && planes <= doc->planes;
  // An empty area passes and moves nothing. The limit of 4 planes keeps the writes to offsets
  // inside the array.
  if (top < 0 || bottom > doc->rows || top > bottom || left < 0 || right > doc->columns ||
      left > right || !planesFit || planes > 4)
    return ResultBadParameters;
  auto* batch = static_cast<uint8_t*>(r.pixelData);
  const size_t width = static_cast<size_t>(right - left);
  const int32_t columnStep = r.columnStep;
  int32_t offsets[4] = {};
  for (int32_t p = 0; p < planes; ++p) offsets[p] = r.planeMap[r.firstPlane + p] * r.planeStep;
  const bool samePlanes = planes == doc->planes;
  bool straight = samePlanes && columnStep == planes;
  // Straight means document order: for three planes, columnStep 3 and offsets 0, 1, 2. The swapped
  // layout has 2, 1, 0 instead.
  for (int32_t p = 0; p < planes; ++p) straight = straight && offsets[p] == p;
  const bool swapped = samePlanes && planes >= 3 && columnStep == planes && r.planeStep == 1 &&
                       offsets[0] == 2 && offsets[1] == 1 && offsets[2] == 0 &&
                       (planes == 3 || offsets[3] == 3);
  // Whole-width rows that lie back to back in both: one span for the batch.
  const size_t rowBytes = width * static_cast<size_t>(planes);
  // Padded rows must not take this path: 100 pixels of 3 planes make rowBytes 300, and with a
  // rowStep of 304 a single span would carry the padding into the pixels.
  if (intoDocument && (straight || swapped) && left == 0 && right == doc->columns &&
      static_cast<size_t>(r.rowStep) == rowBytes) {
    const size_t n = static_cast<size_t>(bottom - top);
    uint8_t* to = doc->pixels.data() + static_cast<size_t>(top) * rowBytes;
    if (straight)
      CopyIntoDocument(batch, to, n * rowBytes);
    else
      (planes == 3 ? SwapIntoDocument24 : SwapIntoDocument32)(batch, to, n * width);
    return 0;
  }
  for (int32_t row = top; row < bottom; ++row) {
    uint8_t* rowInBatch = batch + static_cast<ptrdiff_t>(row - top) * r.rowStep;
    uint8_t* rowInDoc =
        doc->pixels.data() +
        (static_cast<size_t>(row) * doc->columns + static_cast<size_t>(left)) * doc->planes;
    const uint8_t* from = intoDocument ? rowInBatch : rowInDoc;
    uint8_t* to = intoDocument ? rowInDoc : rowInBatch;
    if (straight) {
      std::memcpy(to, from, width * planes);
    } else if (swapped) {
      // Blue-green-red is its own inverse: the same shuffle serves both ways.
      (planes == 3 ? SwapRedBlue24 : SwapRedBlue32)(from, to, width);
    } else if (intoDocument) {
      for (size_t c = 0; c < width; ++c)
        for (int32_t p = 0; p < planes; ++p) to[c * planes + p] = from[c * columnStep + offsets[p]];
    } else if (columnStep == 1) {
      // One run of samples per plane (the planar rows of 16-bit saves).
      for (int32_t p = 0; p < planes; ++p) {
        // The plane map applies to the batch side only; the document's samples are picked by
        // stepping doc->planes bytes per pixel.
        uint8_t* plane = to + offsets[p];
        const uint8_t* sample = from + p;
        for (size_t c = 0; c < width; ++c) plane[c] = sample[c * doc->planes];
      }
    } else {
      // A save of 3 planes from a 4-plane document steps the source by 4, skipping each pixel's
      // fourth sample.
      for (size_t c = 0; c < width; ++c)
        for (int32_t p = 0; p < planes; ++p)
          to[c * columnStep + offsets[p]] = from[c * doc->planes + p];
    }
  }
  return 0;
}

}  // namespace tgahost
