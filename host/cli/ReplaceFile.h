// Writing a file whole or not at all: into a temporary file beside the target,
// renamed over it only when complete.
#pragma once

#include <functional>
#include <string>

namespace tgacli {

// Creates a temporary file in the folder of `out` and calls `write` with its
// descriptor and path. When `write` succeeds, the file is flushed to disk and
// renamed over `out`; on any failure, or after Ctrl-C, it is removed and
// `*exitCode` says why (the message is printed here, except for failures of
// `write` itself, which prints its own).
bool WriteTempAndRename(const std::string& out,
                        const std::function<bool(int fd, const std::string& path)>& write,
                        int* exitCode);

}  // namespace tgacli
