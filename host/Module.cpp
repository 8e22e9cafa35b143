// Loading a module: dlopen and its resource accessor on Linux, LoadLibraryW
// and the module's real resources on Windows.
#include "host/Module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <climits>

#include "host/SystemNames.h"
#include "interface/FourCharCodes.h"

namespace tgahost {

#if defined(_WIN32)

// On Windows the module's resources are real ones, found as an editor finds
// them; the entry point is the export the property list names.
std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  std::wstring name;
  HMODULE library = SystemName(path, &name) ? LoadLibraryW(name.c_str()) : nullptr;
  if (library == nullptr) {
    if (error)
      *error = "cannot load the module (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->library_ = library;
  module->path_ = path;
  const auto [list, size] = module->Resource(kResourcePIPL, kPropertyListId);
  if (list == nullptr) {
    if (error) *error = "the module has no property list (no PIPL 16000 resource)";
    return nullptr;
  }
  if (!ParsePropertyList(list, size, &module->declaration_, error)) return nullptr;
  module->entry_ = reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(
      GetProcAddress(library, module->declaration_.entryPoint.c_str())));
  if (module->entry_ == nullptr) {
    if (error) *error = "the module exports no " + module->declaration_.entryPoint;
    return nullptr;
  }
  return module;
}

// The bytes belong to the loaded library: callers don't free them, and they are gone once the
// Module is destroyed.
std::pair<const uint8_t*, size_t> Module::Resource(uint32_t type, int16_t id) const {
  auto* library = static_cast<HMODULE>(library_);
  // The type is looked up as a string, the id as a number packed into a pointer by
  // MAKEINTRESOURCEA. A failure at any of the three steps carries a null down to the check below.
  HRSRC found = FindResourceA(library, MAKEINTRESOURCEA(id), NameOfCode(type).text);
  HGLOBAL loaded = found ? LoadResource(library, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {nullptr, 0};
  return {static_cast<const uint8_t*>(bytes), SizeofResource(library, found)};
}

Module::~Module() {
  if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

std::string ProgramDirectory() {
  const std::string path = ProgramFile();
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> ModuleLocations() { return {ProgramDirectory() + "\\Targa.dll"}; }

std::string DefaultModulePath() {
  if (const auto env = Environment("TARGA_MODULE"); env && !env->empty()) return *env;
  return ModuleLocations().front();
}

#else

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  // RTLD_NOW makes a missing symbol fail here, where it can be reported, and not at the first call
  // into the module. RTLD_LOCAL keeps the module's symbols from resolving those of libraries
  // loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (error) *error = std::string("cannot load the module: ") + dlerror();
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->library_ = library;
  module->path_ = path;
  // Resource() goes through this accessor, so it must be set before the property list is asked
  // for.
  module->resources_ = reinterpret_cast<const void* (*)(uint32_t, int16_t, uint32_t*)>(
      dlsym(library, "TargaResource"));
  if (module->resources_ == nullptr) {
    if (error) *error = "the module has no resources (no TargaResource accessor)";
    return nullptr;
  }
  const auto [list, size] = module->Resource(kResourcePIPL, kPropertyListId);
  if (!ParsePropertyList(list, size, &module->declaration_, error)) return nullptr;
  module->entry_ =
      reinterpret_cast<EntryPoint>(dlsym(library, module->declaration_.entryPoint.c_str()));
  if (module->entry_ == nullptr) {
    if (error) *error = "the module exports no " + module->declaration_.entryPoint;
    return nullptr;
  }
  return module;
}

std::pair<const uint8_t*, size_t> Module::Resource(uint32_t type, int16_t id) const {
  uint32_t size = 0;
  const void* bytes = resources_ ? resources_(type, id, &size) : nullptr;
  // The size counts only together with bytes; without them it is 0, whatever the accessor wrote.
  return {static_cast<const uint8_t*>(bytes), bytes ? size : 0};
}

Module::~Module() {
  // This ends the life of the entry point and of every resource pointer handed out. A Host keeps
  // only a reference to its Module, so the Module must outlive the Host's calls.
  if (library_ != nullptr) dlclose(library_);
}

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // "/opt/app/tool" gives "/opt/app". A program directly under the root gives an empty string, and
  // DefaultModulePath then still forms "/Targa.so".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> ModuleLocations() {
  const std::string program = ProgramDirectory();
  const size_t slash = program.rfind('/');
  // The folder above bin/ (the root's own parent is the root).
  const std::string above = slash == std::string::npos ? program + "/.."
                            : slash == 0               ? std::string()
                                                       : program.substr(0, slash);
  return {program + "/Targa.so", above + "/lib/targa/Targa.so"};
}

std::string DefaultModulePath() {
  if (const auto env = Environment("TARGA_MODULE"); env && !env->empty()) return *env;
  const std::vector<std::string> places = ModuleLocations();
  for (const std::string& place : places)
    if (access(place.c_str(), F_OK) == 0) return place;
  return places.front();
}

#endif

}  // namespace tgahost
