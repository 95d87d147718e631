#include "common/memory.h"

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

}  // namespace

std::uint64_t AvailableMemory() {
  static std::uint64_t available = 0;
  static std::chrono::steady_clock::time_point next_read{};
  auto now = std::chrono::steady_clock::now();
  if (now >= next_read) {
    available = ReadAvailable();
    next_read = now + std::chrono::seconds(1);
  }
  return available;
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace common
