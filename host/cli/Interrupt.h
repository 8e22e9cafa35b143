// Ctrl-C: the module's abort question answers yes from then on.
#pragma once

namespace tgacli {

// Installs the handler that makes Interrupted() true.
void InstallInterruptHandler();
bool Interrupted();

}  // namespace tgacli
