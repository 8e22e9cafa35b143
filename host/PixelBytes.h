// Byte storage for pictures: not cleared on resize (every byte is written
// anyway); large blocks are mapped from the system and unmapped when freed,
// and ask for huge pages to cut the page-fault cost of a fresh picture.
#pragma once

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace tgahost {

template <class T>
struct PictureAllocator {
  using value_type = T;
  PictureAllocator() = default;
  template <class U>
  PictureAllocator(const PictureAllocator<U>&) {}

  static constexpr size_t kHugePage = size_t{2} << 20;
  // Blocks this large come from the system and go back to it when freed:
  // a freed picture never stays with the process (the C library would keep
  // it for later allocations, and a batch's memory would grow with every
  // job it has finished).
  static constexpr size_t kDirectFrom = 2 * kHugePage;

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
#if !defined(_WIN32)
    if (bytes >= kDirectFrom) {
      // Mapped with room to start on a huge page; the room is given back.
      const size_t rounded = Rounded(bytes);
      const size_t mapped = rounded + kHugePage;
      void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
      const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
      if (aligned > start) munmap(raw, aligned - start);
      const size_t after = start + mapped - (aligned + rounded);
      if (after > 0) munmap(reinterpret_cast<void*>(aligned + rounded), after);
      auto* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
      madvise(p, rounded, MADV_HUGEPAGE);
#endif
      return static_cast<T*>(p);
    }
#endif
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  // `n` is what was asked of allocate for `p`.
  void deallocate(T* p, size_t n) {
    if (p == nullptr) return;
#if !defined(_WIN32)
    if (n * sizeof(T) >= kDirectFrom) {
      munmap(p, Rounded(n * sizeof(T)));
      return;
    }
#else
    // The Windows heap already gives blocks this large back to the system.
    (void)n;
#endif
    std::free(p);
  }

  static size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

  // Takes back the ask for huge pages on a block of `n` from allocate that
  // nothing has touched yet; false where it asked for none (or cannot take
  // it back).
  static bool UseSmallPages(T* p, size_t n) {
#if !defined(_WIN32) && defined(MADV_NOHUGEPAGE)
    const size_t bytes = n * sizeof(T);
    return p != nullptr && bytes >= kDirectFrom && madvise(p, Rounded(bytes), MADV_NOHUGEPAGE) == 0;
#else
    (void)p;
    (void)n;
    return false;
#endif
  }

  // Default-initialise: resize leaves the bytes as they are.
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <class U>
  bool operator==(const PictureAllocator<U>&) const {
    return true;
  }
};

using PixelBytes = std::vector<uint8_t, PictureAllocator<uint8_t>>;

}  // namespace tgahost
