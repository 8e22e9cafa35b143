// Result codes: signed 16-bit, 0 = success. Any other non-zero code comes from
// the host or the utility library and is passed through unchanged.
#pragma once

#include <cstdint>

constexpr int16_t ResultOk = 0;
constexpr int16_t ResultBadParameters = -30500;
constexpr int16_t ResultCannotRead = -30501;
constexpr int16_t ResultMemoryFull = -108;
constexpr int16_t ResultUserCanceled = -128;
constexpr int16_t ResultDialogsUnavailable = -30900;

// The stream's own refusal of a position outside 0 to 2^31 - 1 (a seek there,
// or a write that would carry the stream past it).
constexpr int16_t ResultFileBounds = -1309;
