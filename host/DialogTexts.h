// The texts of a dialog template (DLGTEMPLATE and its items, as the utility
// library builds them from a module's dialog description): what the command
// prints of a dialog that cannot be shown, as the Linux window layer prints
// the about box where no person is at a terminal.
#pragma once

#include <string>
#include <vector>

namespace tgahost {

// The caption, then the text of every item that has one, in UTF-8. The
// template is one the utility library built, whole and well formed.
std::vector<std::string> DialogTexts(const void* dialogTemplate);

}  // namespace tgahost
