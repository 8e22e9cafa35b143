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

int RunModuleInfo(const Options& options, Reporter& report) {
  auto module = LoadModule(options, report);
  if (!module) return kExitRefused;
  tgahost::Host host(*module);
  host.record().propertyKey = kQueryFrot;
  const int16_t query = host.Call(SelectorPropertyQuery);
  report.Print("module:       " + Printable(module->path()) + "\n" +
               "entry point:  " + Printable(module->entryName()) + "\n" + "property frot: " +
               std::to_string(host.record().propertyValue) + " (result " + std::to_string(query) +
               ")\n" + "read prepare: " + DescribeResult(host.Call(SelectorReadPrepare)) + "\n" +
               "globals:      " + (host.dataSlot() != 0 ? "created by the module" : "none") + "\n");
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

std::string DeclaredExtensions(const Options& options) {
  std::string error;
  auto module = tgahost::Module::Load(ModulePath(options), &error);
  if (!module) return "The module could not be loaded: " + Printable(error);
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += (s.empty() ? "" : ", ") + e;
    return s;
  };
  const auto& d = module->declaration();
  return "The module " + d.name + " reads " + join(d.readExtensions) + " and writes " +
         join(d.writeExtensions) + " files (up to " + std::to_string(d.maxColumns) + " x " +
         std::to_string(d.maxRows) + " pixels).";
}

}  // namespace tgacli
