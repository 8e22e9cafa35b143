// Names of files: their folder and their kind by extension.
#pragma once

#include <string>

namespace tgacli {

std::string Lower(std::string s);
// The folder of `path`: "." for a bare name, "/" for a file at the root.
std::string Directory(const std::string& path);
// True for the TGA extensions (TGA, VDA, ICB, VST), in any case.
bool IsTgaName(const std::string& path);

}  // namespace tgacli
