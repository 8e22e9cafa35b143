// A module loaded and found through its property list, as an editor finds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/PropertyList.h"
#include "interface/Selectors.h"

namespace tgahost {

using EntryPoint = TargaEntryPoint;

class Module {
 public:
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  EntryPoint entry() const { return entry_; }
  const std::string& path() const { return path_; }
  const std::string& entryName() const { return declaration_.entryPoint; }
  const Declaration& declaration() const { return declaration_; }
  // The library as loaded: its HMODULE on Windows (the instance the utility
  // library builds the module's dialogs for), the dlopen handle elsewhere.
  void* library() const { return library_; }
  // A resource of the module by type and id, or {nullptr, 0}.
  std::pair<const uint8_t*, size_t> Resource(uint32_t type, int16_t id) const;

 private:
  Module() = default;
  void* library_ = nullptr;
  EntryPoint entry_ = nullptr;
  std::string path_;
  Declaration declaration_;
  const void* (*resources_)(uint32_t, int16_t, uint32_t*) = nullptr;
};

// The directory of the running program, where the module normally lies.
std::string ProgramDirectory();
// Where the module is looked for when nothing names it, in that order:
// beside the program (the build folder; Targa.dll on Windows), then, on
// Linux, where an installed tree keeps it, lib/targa/ beside the program's
// bin/ (so that the tree works wherever it is moved).
std::vector<std::string> ModuleLocations();
// The module to load: $TARGA_MODULE, else the first of ModuleLocations()
// that is there (the first when none is).
std::string DefaultModulePath();

}  // namespace tgahost
