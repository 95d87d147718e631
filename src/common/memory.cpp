#include "common/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace common {

namespace {

std::uint64_t ReadAvailable() {
  // MemAvailable counts the page cache the kernel can drop; free pages alone undercount it.
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    }
    std::fclose(f);
    if (found) return static_cast<std::uint64_t>(kib) << 10;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * page_size : UINT64_MAX;
}

// The address space left below RLIMIT_AS: the limit minus the process's virtual size. Reserved
// mappings count there even before they are touched, so a process can run out of address space
// with plenty of free memory.
std::uint64_t ReadAddressSpaceLeft() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  unsigned long long pages = 0;  // the first field of statm: virtual size in pages
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const std::uint64_t used = static_cast<std::uint64_t>(pages) * ::sysconf(_SC_PAGESIZE);
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::uint64_t AvailableMemory() {
  // Reading costs some 10 microseconds. Under an address-space limit a reading soon goes stale:
  // a loading maps and unmaps gigabytes within a second.
  static std::uint64_t available = 0;
  static std::chrono::steady_clock::time_point next_read{};
  auto now = std::chrono::steady_clock::now();
  if (now >= next_read) {
    available = std::min(ReadAvailable(), ReadAddressSpaceLeft());
    next_read = now + std::chrono::milliseconds(10);
  }
  return available;
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace common
