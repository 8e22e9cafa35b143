#include "cli/files/Output.h"

#include "cli/ExitCodes.h"
#include "cli/files/FileMessages.h"
#include "cli/files/InPlace.h"
#include "cli/files/Publish.h"

namespace tgacli {

namespace {

// A file is at the name where there was none at the check: the command's
// rule for it decides, and it is never replaced.
bool OnAppeared(Reporter& report, const Target& target, int* exitCode) {
  if (!target.appeared) {
    *exitCode = SayTargetChanged(report, target, "a file appeared at its name");
    return false;
  }
  *exitCode = target.appeared(report, target);
  if (*exitCode == kExitOk) target.held->kept = true;
  return false;
}

}  // namespace

int SayTargetChanged(Reporter& report, const Target& target, const std::string& why) {
  return SayFailed(
      report, target.name,
      "not written: it changed while the picture was written (" + why + "); nothing was replaced");
}

bool WriteOutput(Reporter& report, const Target& target, bool seekable,
                 const std::function<bool(int fd)>& write, int* exitCode) {
  std::string error;
  // Held until the write ends (declared first: the temporary file goes
  // before its folder does).
  struct Release {
    const Target& target;
    ~Release() { ReleaseTarget(target); }
  } release{target};
  // What the check identified, held again where a batch released it.
  if (target.held) {
    switch (HoldAgain(target, &error)) {
      case TargetNow::Same:
        break;
      case TargetNow::Changed:
        *exitCode = SayTargetChanged(report, target, error);
        return false;
      case TargetNow::Appeared:
        return OnAppeared(report, target, exitCode);
      case TargetNow::Failed:
        *exitCode = SayFailed(report, target.name, error);
        return false;
    }
  }
  if (target.inPlace) return WriteInPlace(report, target, seekable, write, exitCode);
  // Removed on any failure, and when the writer throws (no memory: the
  // caller's to report).
  TemporaryFile temp(target, report);
  if (!temp.Create(&error)) {
    *exitCode = SayFailed(report, target.name, error);
    return false;
  }
  bool ok = write(temp.fd());
  if (!ok && *exitCode == kExitOk) *exitCode = kExitRefused;
  auto step = [&](bool done) {
    if (!done) *exitCode = SayFailed(report, target.name, error);
    return done;
  };
  ok = ok && step(GiveOwnerAndMode(target, temp.fd(), &error));
  ok = ok && step(temp.Flush(&error));
  ok = ok && step(temp.GiveName(&error));
  ok = ok && step(temp.Close(&error));
  if (!ok) return false;
  switch (Publish(report, target, temp, &error)) {
    case Publication::Done:
      break;
    case Publication::Appeared:
      temp.Discard();
      return OnAppeared(report, target, exitCode);
    case Publication::Changed:
      *exitCode = SayTargetChanged(report, target, error);
      return false;
    case Publication::Failed:
      *exitCode = SayFailed(report, target.name, error);
      return false;
  }
  if (!FlushFolder(target, &error)) {
    *exitCode = SayFailed(report, target.name, error);
    return false;
  }
  return true;
}

}  // namespace tgacli
