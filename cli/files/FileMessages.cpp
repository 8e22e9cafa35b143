#include "cli/files/FileMessages.h"

#include <cerrno>

#include "cli/ExitCodes.h"
#include "cli/Reporter.h"
#include "cli/files/Limits.h"

namespace tgacli {

int SayFailed(Reporter& report, const std::string& name, const std::string& what) {
  NoteIfOutOfDescriptors(errno);
  report.Error(name, what);
  return kExitRefused;
}

void SayLeft(Reporter& report, const std::string& name, const std::string& path,
             const std::string& reason) {
  report.Error(name, "its temporary file " + path + " is left there: " + reason);
}

}  // namespace tgacli
