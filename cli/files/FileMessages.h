// What the file layer says, in one place: a failure with its target, and a
// temporary file that stays. Through the job's reporter, which escapes.
#pragma once

#include <string>

namespace tgacli {

class Reporter;

// "targa: NAME: WHAT"; returns kExitRefused. A failure for want of
// descriptors (errno EMFILE or ENFILE) is noted as a shortage.
int SayFailed(Reporter& report, const std::string& name, const std::string& what);
// "targa: NAME: its temporary file PATH is left there: REASON".
void SayLeft(Reporter& report, const std::string& name, const std::string& path,
             const std::string& reason);

}  // namespace tgacli
