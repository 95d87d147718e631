#include "common/memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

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

// The first number in the file, or UINT64_MAX when it is missing or says "max".
std::uint64_t ReadNumber(const std::string& path) {
  std::ifstream in(path);
  unsigned long long value = 0;
  if (!(in >> value)) return UINT64_MAX;
  return value;
}

// The value of `key` in a memory.stat file, 0 when absent.
std::uint64_t ReadStat(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string name;
  unsigned long long value = 0;
  while (in >> name >> value) {
    if (name == key) return value;
  }
  return 0;
}

// Where a process's memory cap and use are read: the files of its control group and of each
// ancestor up to the mount point, and the memory.stat key of the page cache the kernel can drop.
struct ControlGroupFiles {
  std::vector<std::string> dirs;
  std::string limit_file, usage_file, cache_key;
};

ControlGroupFiles FindControlGroups(const std::string& cgroup_root,
                                    const std::string& proc_self_cgroup) {
  // Lines read "id:controllers:path"; the separate memory controller names "memory", the
  // unified hierarchy has id 0 and no controllers. The separate controller wins where both are
  // listed, as the unified one then holds no memory files.
  ControlGroupFiles files;
  std::string base, path;
  std::istringstream lines(proc_self_cgroup);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::istringstream names(controllers);
    bool memory = false;
    for (std::string name; std::getline(names, name, ',');) memory = memory || name == "memory";
    if (memory) {
      base = cgroup_root + "/memory";
      files.limit_file = "memory.limit_in_bytes";
      files.usage_file = "memory.usage_in_bytes";
      files.cache_key = "total_inactive_file";
      path = line.substr(second + 1);
      break;
    }
    if (line.compare(0, first, "0") == 0 && controllers.empty() && base.empty()) {
      base = cgroup_root;
      files.limit_file = "memory.max";
      files.usage_file = "memory.current";
      files.cache_key = "inactive_file";
      path = line.substr(second + 1);
    }
  }
  if (base.empty()) return files;
  // The group and each ancestor up to the mount point; inside a container the listed path may
  // belong to the host's view, and then the mount point is the group's own directory.
  for (std::string p = path; !p.empty() && p != "/"; p.erase(p.rfind('/'))) {
    if (std::ifstream(base + p + "/" + files.usage_file).good()) files.dirs.push_back(base + p);
  }
  files.dirs.push_back(base);
  return files;
}

// What the groups still allow: the tightest of their limits minus their use.
std::uint64_t MemoryLeft(const ControlGroupFiles& files) {
  // A limit this large means none: the separate controller reports "none" as a huge number.
  constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 60;
  std::uint64_t left = UINT64_MAX;
  for (const std::string& dir : files.dirs) {
    const std::uint64_t limit = ReadNumber(dir + "/" + files.limit_file);
    if (limit >= kNoLimit) continue;
    const std::uint64_t usage = ReadNumber(dir + "/" + files.usage_file);
    if (usage == UINT64_MAX) continue;
    const std::uint64_t cache = std::min(usage, ReadStat(dir + "/memory.stat", files.cache_key));
    const std::uint64_t used = usage - cache;
    left = std::min(left, limit > used ? limit - used : 0);
  }
  return left;
}

// This process's groups, found once: a process does not change groups while it mines.
const ControlGroupFiles& OwnControlGroups() {
  static const ControlGroupFiles files = [] {
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream text;
    text << in.rdbuf();
    return FindControlGroups("/sys/fs/cgroup", text.str());
  }();
  return files;
}

}  // namespace

std::uint64_t ControlGroupMemoryLeft(const std::string& cgroup_root,
                                     const std::string& proc_self_cgroup) {
  return MemoryLeft(FindControlGroups(cgroup_root, proc_self_cgroup));
}

std::uint64_t AvailableMemory() {
  // Reading costs some 10 microseconds. Under an address-space limit a reading soon goes stale:
  // a loading maps and unmaps gigabytes within a second.
  static std::uint64_t available = 0;
  static std::chrono::steady_clock::time_point next_read{};
  auto now = std::chrono::steady_clock::now();
  if (now >= next_read) {
    available = std::min({ReadAvailable(), ReadAddressSpaceLeft(),
                          MemoryLeft(OwnControlGroups())});
    next_read = now + std::chrono::milliseconds(10);
  }
  return available;
}

std::uint64_t ResidentMemory() {
  // Opened once per process and read from the start each time (statm is written anew on every
  // read); a forked child opens its own, as the parent's descriptor names the parent.
  static std::atomic<int> fd{-1};
  static std::atomic<pid_t> owner{0};
  const pid_t pid = ::getpid();
  if (owner.load() != pid) {
    const int old = fd.exchange(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    if (old >= 0 && owner.load() != 0) ::close(old);
    owner.store(pid);
  }
  if (fd.load() < 0) return 0;
  char text[128];
  const ssize_t n = ::pread(fd.load(), text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long long size = 0, resident = 0;  // in pages
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace common
