// Dialog descriptions: any text, stored as a resource is (0xFD 0xFF, the
// text, one NUL), and any raw bytes, must give a template or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pluginlib/ExpressDialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  pluginlib::BuildDialogTemplate(data, size, &out);
  std::vector<uint8_t> stored(size + 3, 0);
  stored[0] = 0xFD;
  stored[1] = 0xFF;
  if (size > 0) std::memcpy(stored.data() + 2, data, size);
  if (pluginlib::BuildDialogTemplate(stored.data(), stored.size(), &out) && out.size() < 18)
    std::abort();  // a template always has its head
  return 0;
}
