#include "platform/sysinfo.h"

#include <pwd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace platform {

namespace {

uint64_t meminfo_field(const char* key) {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  uint64_t value = 0;
  size_t klen = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, klen) == 0 && line[klen] == ':') {
      unsigned long long kb = 0;
      if (std::sscanf(line + klen + 1, "%llu", &kb) == 1) value = uint64_t(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return value;
}

}  // namespace

uint64_t memory_available() { return meminfo_field("MemAvailable"); }
uint64_t memory_total() { return meminfo_field("MemTotal"); }

// Anonymous private pages are zero when first touched; the kernel gives them
// only as they are written, so a large block costs nothing until it is used.
void* reserve_zeroed_block(uint64_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Each first touch of a page is a fault; one per 2 MB instead of one per
// 4 kB saves much of the processor time of filling hundreds of megabytes
// (most of all on a virtual machine, where each fault also costs the host).
// Only the whole huge pages inside the range are advised; where the kernel
// gives no huge pages the advice is ignored.
void advise_huge_pages(void* start, uint64_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  const uintptr_t from = (uintptr_t(start) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (uintptr_t(start) + uintptr_t(bytes)) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), size_t(to - from), MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

void release_zeroed_block(void* block, uint64_t bytes) {
  if (block && bytes) munmap(block, size_t(bytes));
}

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MB come from the heap, and its free top is kept up to
  // 1 GB, both fixed instead of following the program's allocations.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

uint64_t clock_ms() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::time_t time_now() { return std::time(nullptr); }

std::string time_text(std::time_t t) {
  struct tm tmv {};
  ::localtime_r(&t, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tmv);
  return buf;
}

std::string time_text_now() { return time_text(time_now()); }

std::string user_name() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
    return res->pw_name;
  return get_env_or("USER", "unknown");
}

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  return buf;
}

}  // namespace platform
