// The commands about the module itself: what the host learns from it, its
// about box, and what it declares for --help.
#include <unistd.h>

#include "cli/Commands.h"
#include "cli/Messages.h"
#include "cli/ModuleAccess.h"
#include "cli/Reporter.h"
#include "cli/files/Devices.h"
#include "host/DialogTexts.h"
#include "inspect/TextFields.h"
#include "interface/FourCharCodes.h"
#include "platform/pluginlib/PluginLib.h"
#if !defined(_WIN32)
#include "platform/win32/Win32Layer.h"
#endif

namespace tgacli {

namespace {

// "a, b and c".
std::string Enumerated(const std::vector<std::string>& words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i)
    s += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return s;
}

// "grayscale, indexed colour and RGB": the kinds of picture the module declares.
std::string DeclaredKinds(uint16_t modes) {
  std::vector<std::string> kinds;
  for (int16_t m = 0; m < 16; ++m)
    if (modes & (1u << m))
      kinds.push_back(m >= 1 && m <= 3 ? KindName(m) : "mode " + std::to_string(m));
  return kinds.empty() ? "none" : Enumerated(kinds);
}

}  // namespace

int RunModuleInfo(const Options& options, Reporter& report) {
  auto module = LoadModule(options, report);
  if (!module) return kExitRefused;
  tgahost::Host host(*module);
  host.record().propertyKey = kQueryFrot;
  const int16_t query = host.Call(SelectorPropertyQuery);
  const int16_t prepare = host.Call(SelectorReadPrepare);
  const bool globals = host.dataSlot() != 0;
  const tgahost::Declaration& d = module->declaration();
  // What it is and does in a user's words; the interface's names with -v.
  std::string text = "module:   " + Printable(d.name) + " " + std::to_string(d.version >> 16) +
                     "." + std::to_string(d.version & 0xFFFF) + ", " + Printable(module->path()) +
                     "\n" + "opens:    " + Enumerated(d.readExtensions) + " files\n" +
                     "saves:    " + Enumerated(d.writeExtensions) + " files\n" +
                     "pictures: " + DeclaredKinds(d.modes) + ", up to " +
                     std::to_string(d.maxColumns) + " x " + std::to_string(d.maxRows) +
                     " pixels\n" + "works:    " +
                     (query == 0 && prepare == 0 && globals
                          ? "yes: it answers and sets itself up for a file"
                          : "no: it does not answer as a module of its kind does") +
                     "\n";
  if (options.verbose)
    text += "entry point:   " + Printable(module->entryName()) + "\n" +
            "property frot: " + std::to_string(host.record().propertyValue) + " (result " +
            std::to_string(query) + ")\n" + "read prepare:  " + DescribeResult(prepare) + "\n" +
            "globals:       " + (globals ? "created by the module" : "none") + "\n";
  report.Print(text);
  return query == 0 ? kExitOk : kExitRefused;
}

int RunAbout(const Options& options, Reporter& report) {
  auto module = LoadModule(options, report);
  if (!module) return kExitRefused;
#if defined(_WIN32)
  // Where no window can be shown, the texts of the box the utility library
  // builds for the module are printed instead; the module is not asked.
  if (!DialogsCanBeShown()) {
    const DLGTEMPLATE* box =
        PIDMWinExpressDialog(static_cast<HINSTANCE>(module->library()), kAboutDialogId);
    if (box != nullptr)
      for (const std::string& text : tgahost::DialogTexts(box))
        report.Print(Printable(text) + "\n");
    return kExitOk;
  }
#else
  // With no terminal the box's texts are printed instead.
  if (!IsTerminal(STDIN_FILENO) || !IsTerminal(STDERR_FILENO)) Win32UseFrontEnd(kWin32Print);
#endif
  tgahost::Host host(*module);
  host.Call(SelectorAbout, 0);
  return kExitOk;
}

// Loads the module directly, not through LoadModule, so that a failure becomes part of the
// returned text instead of a line on stderr.
std::string DeclaredExtensions(const Options& options) {
  std::string error;
  auto module = tgahost::Module::Load(ModulePath(options), &error);
  if (!module) return "The module could not be loaded: " + Printable(error);
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    // The separator goes before each entry but the first: "tga" and "vda" give "tga, vda", and an
    // empty list gives an empty string.
    for (const std::string& e : v) s += (s.empty() ? "" : ", ") + e;
    return s;
  };
  const auto& d = module->declaration();
  return "The module " + d.name + " reads " + join(d.readExtensions) + " and writes " +
         join(d.writeExtensions) + " files (up to " + std::to_string(d.maxColumns) + " x " +
         std::to_string(d.maxRows) + " pixels).";
}

}  // namespace tgacli
