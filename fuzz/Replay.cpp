// Runs files through a fuzz target without the fuzzer: replay PATH..., where
// a path ending in "/" is a folder and stands for every file in it (a missing
// folder for none: git keeps no empty folder). Each file is named before it
// runs, so that a crash says which one it was.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    if (path.empty() || path.back() != '/') {
      files.push_back(path);
      continue;
    }
    std::error_code missing;
    std::vector<std::string> inside;
    for (const auto& entry : fs::directory_iterator(path, missing))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
        inside.push_back(entry.path().string());
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  for (const std::string& name : files) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot open %s\n", name.c_str());
      return 2;
    }
    std::fprintf(stderr, "replay: %s\n", name.c_str());
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replayed %zu file(s)\n", files.size());
  return 0;
}
