// The command's exit codes.
#pragma once

namespace tgacli {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

}  // namespace tgacli
