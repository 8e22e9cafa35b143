// Turning a dialog description (the text of an "EXVW" resource) into a dialog
// template of the window system, laid out in dialog units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pluginlib {

// `description` is the resource as stored: 0xFD 0xFF, the text, one NUL.
// Returns false for a malformed description. `out` holds a DLGTEMPLATE with
// its items (its data is suitably aligned: a vector's own allocation).
bool BuildDialogTemplate(const uint8_t* description, size_t size, std::vector<uint8_t>* out);

}  // namespace pluginlib
