// How many processors the command may run on.
#pragma once

namespace tgacli {

// The CPUs this process may use: its affinity mask (sched_getaffinity; on
// Windows the process affinity), not the machine's count. At least 1.
unsigned UsableCpus();

}  // namespace tgacli
