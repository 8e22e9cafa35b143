// Turning the module's blue-green-red pixels into the host's red-green-blue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tgahost {

// B, G, R -> R, G, B for `pixels` pixels; `from` and `to` do not overlap.
void SwapRedBlue24(const uint8_t* from, uint8_t* to, size_t pixels);
// B, G, R, A -> R, G, B, A.
void SwapRedBlue32(const uint8_t* from, uint8_t* to, size_t pixels);
// The same without vector instructions, whatever the processor has.
void SwapRedBlue24Plain(const uint8_t* from, uint8_t* to, size_t pixels);
void SwapRedBlue32Plain(const uint8_t* from, uint8_t* to, size_t pixels);

}  // namespace tgahost
