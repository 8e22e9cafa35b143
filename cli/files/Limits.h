// What the machine and the process limits leave the command: memory and file
// descriptors, for a batch to size its work by; and a budget of memory that
// jobs take their share of before they allocate.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tgacli {

inline constexpr uint64_t kUnlimited = UINT64_MAX;

// The bytes this process may still take: the least of the memory the system
// has available, its control group's limit less what the group uses, and the
// address-space and data limits (RLIMIT_AS, RLIMIT_DATA) less what the
// process holds; kUnlimited when nothing says.
uint64_t AvailableMemory();
// True when an address-space or data limit is in force.
bool AddressSpaceLimited();
// What a batch keeps back of `available` for the rest of the process: the
// `margin` it asks for, but never more than half of what is left, so that a
// tight limit still leaves its jobs the room a single conversion has.
uint64_t HeldBack(uint64_t available, uint64_t margin);
// Descriptors this process may still open (RLIMIT_NOFILE's soft limit less
// those open now); kUnlimited when nothing says.
uint64_t AvailableDescriptors();
// Where an address-space or data limit is in force, keeps the allocator from
// reserving address space per thread (64 MiB for each thread's arena), which
// the pictures need more.
void FitAllocatorToLimits();

// A job that fell short of something others held (memory, descriptors):
// noted on its thread, so that a batch runs it again once it runs alone.
void NoteShortage();
bool TakeShortage();
// Notes a shortage when `error` says the process or the system ran out of
// descriptors (EMFILE, ENFILE).
void NoteIfOutOfDescriptors(int error);

// Memory jobs take before they allocate and give back when done. Jobs take
// in the order of their tickets (0, 1, 2, ...): one that does not fit beside
// those running waits for them, and those after it wait too, so that a
// large job is never passed over for ever. A job takes at most the whole
// budget; a job that takes it all runs alone.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t total) : total_(total) {}
  uint64_t total() const { return total_; }
  // Waits for the turn of `ticket` and for `bytes` to fit; returns what was
  // taken (`bytes`, or the whole budget where it is larger).
  uint64_t Take(size_t ticket, uint64_t bytes);
  void Give(uint64_t bytes);

 private:
  const uint64_t total_;
  uint64_t used_ = 0;
  size_t serving_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
};

// "1.5 GiB", "300 MiB", "12 KiB": bytes for people.
std::string Amount(uint64_t bytes);

}  // namespace tgacli
