// Writes the Windows resource script for the module from the same bytes the
// Linux module carries: one binary file per resource and a script naming them.
// Run at build time on the build machine.
#include <cstdio>
#include <string>

#include "plugin/resources/Resources.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  size_t count = 0;
  const targa::ResourceEntry* entries = targa::AllModuleResources(&count);
  // English (United States), Windows Latin 1.
  std::string script =
      "// Generated at build time from the module's resource bytes; do not edit.\n"
      "#pragma code_page(1252)\n"
      "LANGUAGE 0x09, 0x01\n";
  for (size_t i = 0; i < count; ++i) {
    const std::string type = NameOfCode(entries[i].type).text;
    const std::string file = directory + "/" + type + "_" + std::to_string(entries[i].id) + ".bin";
    if (!WriteFile(file, entries[i].bytes.data, entries[i].bytes.size)) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    script += std::to_string(entries[i].id) + " " + type + " \"" + file + "\"\n";
  }
  if (!WriteFile(directory + "/Targa.rc", script.data(), script.size())) {
    std::fprintf(stderr, "cannot write %s/Targa.rc\n", directory.c_str());
    return 1;
  }
  return 0;
}
