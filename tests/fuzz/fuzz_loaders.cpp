// Fuzzes every engine's file loader (with and without preprocessing) and list input: whatever
// the bytes, a run must end with a result or one of the documented exceptions, never a crash,
// an out-of-bounds access or undefined behaviour.
//
// Input layout: byte 0 picks the engine and the path, byte 1 the threshold, the rest is data.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "common/run.h"
#include "engines.h"

namespace {

constexpr std::size_t kEngineCount = engines::kAll.size();

std::string g_path;

// List input as the binding would hand it over: int32 values, 0 ends a sequence.
common::SequenceList ToList(const std::uint8_t* data, std::size_t size) {
  common::SequenceList seqs;
  seqs.Open();
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    std::int16_t v;  // 16 bits keep item numbers small, as above
    std::memcpy(&v, data + i, 2);
    if (v == 0) {
      seqs.Open();
    } else {
      seqs.Append(v);
    }
  }
  return seqs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Load summaries would drown the fuzzer's own output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  g_path = "/tmp/zelkor-fuzz-" + std::to_string(::getpid()) + ".txt";
  return 0;
}

// Item numbers past a million only make the per-item tables large, which the memory guard and
// its own tests cover; here they would only slow the search down.
bool HasHugeNumber(const std::uint8_t* data, std::size_t size) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    run = (data[i] >= '0' && data[i] <= '9') ? run + 1 : 0;
    if (run > 6) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || HasHugeNumber(data + 2, size - 2)) return 0;
  const std::size_t engine = data[0] % kEngineCount;
  const int mode = (data[0] / kEngineCount) % 3;  // 0 file, 1 file with preprocessing, 2 list
  common::RunArgs args;
  args.minsup = data[1] % 8 == 0 ? 0.5 : 1 + data[1] % 4;
  args.time_limit = 1;
  args.preproc = mode == 1;
  args.verbose = false;
  try {
    if (mode == 2) {
      engines::kAll[engine].run(ToList(data + 2, size - 2), args);
    } else {
      std::FILE* f = std::fopen(g_path.c_str(), "wb");
      if (f == nullptr) return 0;
      std::fwrite(data + 2, 1, size - 2, f);
      std::fclose(f);
      engines::kAll[engine].run(common::Input(g_path), args);
    }
  } catch (const std::invalid_argument&) {  // a token that is not a number, the value 0
  } catch (const std::out_of_range&) {      // a number beyond 32 bits
  } catch (const std::bad_alloc&) {         // an item number too large for the tables
  } catch (const std::length_error&) {
  } catch (const std::runtime_error&) {    // a tree past its index width
  }
  return 0;
}
