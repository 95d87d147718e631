#include "front/database_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <stdexcept>

#include "common/interrupt.h"
#include "common/line_reader.h"
#include "common/memory.h"
#include "common/parallel.h"

namespace common {

namespace {

constexpr std::uint64_t kPollLines = 4096;  // Ctrl-C is noticed within a few milliseconds

// Counts each item once per sequence: `last` holds the sequence (plus one) that counted it last.
class SupportCounter {
 public:
  explicit SupportCounter(std::vector<std::uint64_t>& support) : support_(support) {}
  void Count(std::int32_t v, std::uint64_t sequence) {
    const std::uint64_t item = static_cast<std::uint64_t>(std::llabs(v));
    if (item > support_.size()) {
      CheckItemTables(item, 2 * sizeof(std::uint64_t));
      support_.resize(item, 0);
      last_.resize(item, 0);
    }
    if (last_[item - 1] == sequence + 1) return;
    last_[item - 1] = sequence + 1;
    ++support_[item - 1];
  }

 private:
  std::vector<std::uint64_t>& support_;
  std::vector<std::uint64_t> last_;
};

}  // namespace

std::vector<std::int32_t> DatabaseFacts::FrequentItems(std::uint64_t theta) const {
  std::vector<std::int32_t> items;
  for (std::size_t i = 0; i < item_support.size(); ++i) {
    if (item_support[i] >= theta && item_support[i] > 0) items.push_back(static_cast<std::int32_t>(i + 1));
  }
  return items;
}

namespace {

// Files read side by side: each reading thread takes at least this many bytes, and a file larger
// than the most is read by the line reader alone, which polls for Ctrl-C as it goes (the threads
// cannot: only the calling thread may ask the interpreter).
constexpr std::uint64_t kPartBytes = 256 << 10;
constexpr std::uint64_t kMostSideBySideBytes = 256 << 20;
// The parts' support tables side by side take at most this many bytes: the text of a file with
// larger item numbers is read through on one thread.
constexpr std::uint64_t kPartTableBytes = 16 << 20;

// One part of a file read side by side: the lines that begin in its bytes.
struct Part {
  std::size_t begin = 0, end = 0;
  std::uint64_t lines = 0;
  std::vector<std::uint64_t> support;  // item - 1 -> its lines holding it
  std::exception_ptr failure;
};

// Thrown by a part that meets an item number beyond the tables' share.
struct TooSparse {};

// The lines of `text` that begin in [part.begin, part.end) into `part`, numbered from
// `first_line` in errors; items up to `most_item`.
void ReadPart(std::string_view text, Part& part, std::uint64_t first_line, std::uint64_t most_item,
              const std::string& path) {
  part.lines = 0;
  part.support.clear();
  SupportCounter counter(part.support);
  std::size_t start = part.begin;
  if (start > 0 && text[start - 1] != '\n') {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    start = nl == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
  }
  while (start < part.end) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t stop = nl == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    TokenCursor tokens(text.substr(start, stop - start), first_line + part.lines, path);
    for (std::int32_t v; tokens.Next(v);) {
      if (ItemOf(v) > most_item) throw TooSparse{};
      counter.Count(v, part.lines);
    }
    ++part.lines;
    start = stop + 1;
  }
}

// The bytes of regular file `path` into `text`, in parts side by side.
void ReadBytes(const std::string& path, std::vector<char>& text) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot read file: " + path);
  const std::size_t parts = StepParts(text.size(), kPartBytes);
  std::vector<int> errors(parts, 0);
  RunParts(parts, [&](std::size_t p) {
    const std::size_t end = text.size() * (p + 1) / parts;
    for (std::size_t at = text.size() * p / parts; at < end;) {
      const ssize_t got = ::pread(fd, text.data() + at, end - at, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        errors[p] = got < 0 ? errno : EIO;  // shorter than its size: changed while read
        return;
      }
      at += static_cast<std::size_t>(got);
    }
  });
  ::close(fd);
  for (const int error : errors) {
    if (error != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
  }
}

// The largest item number the tables of `parts` parts side by side hold.
std::uint64_t MostItem(std::size_t parts) { return kPartTableBytes / (parts * 2 * sizeof(std::uint64_t)); }

// Whether the first lines of regular file `path` of `bytes` bytes hold only item numbers that
// tables per part hold: data with larger ones shows them early, and is read by the line reader.
bool FitsSideBySide(const std::string& path, std::uint64_t bytes) {
  std::vector<char> text(std::min<std::uint64_t>(bytes, kPartBytes / 4));
  ReadBytes(path, text);
  Part sample;
  sample.end = text.size();
  try {
    ReadPart(std::string_view(text.data(), text.size()), sample, 1,
             MostItem(StepParts(bytes, kPartBytes)), path);
  } catch (const TooSparse&) {
    return false;
  } catch (...) {  // named when the parts read it
  }
  return true;
}

// The facts of regular file `path` of `bytes` bytes read on the step's threads, each part of
// its lines counting the supports in a table of its own (where its item numbers are too large
// for such tables, the text is read through on one thread).
DatabaseFacts ReadFactsSideBySide(const std::string& path, std::uint64_t bytes) {
  std::vector<char> text(bytes);
  ReadBytes(path, text);
  std::vector<Part> parts(StepParts(bytes, kPartBytes));
  const std::uint64_t most_item = MostItem(parts.size());
  const std::string_view all(text.data(), text.size());
  // Item numbers too large for a table per part: the text read through on this thread.
  const auto through = [&] {
    Part whole;
    whole.end = bytes;
    ReadPart(all, whole, 1, std::numeric_limits<std::uint64_t>::max(), path);
    DatabaseFacts facts;
    facts.sequences = whole.lines;
    facts.item_support = std::move(whole.support);
    return facts;
  };
  RunParts(parts.size(), [&](std::size_t p) {
    parts[p].begin = bytes * p / parts.size();
    parts[p].end = bytes * (p + 1) / parts.size();
    try {
      ReadPart(all, parts[p], 1, most_item, path);
    } catch (...) {
      parts[p].failure = std::current_exception();
    }
  });
  PollInterrupt();
  DatabaseFacts facts;
  for (Part& part : parts) {
    if (!part.failure) continue;
    try {
      std::rethrow_exception(part.failure);
    } catch (const TooSparse&) {
      return through();
    } catch (...) {
    }
  }
  std::size_t largest = 0;
  for (Part& part : parts) {
    // The first part that failed fails again, its lines numbered after the parts before it.
    if (part.failure) ReadPart(all, part, facts.sequences + 1, most_item, path);
    facts.sequences += part.lines;
    largest = std::max(largest, part.support.size());
  }
  facts.item_support.assign(largest, 0);
  const std::size_t ranges = StepParts(largest * parts.size(), kPartBytes);
  RunParts(ranges, [&](std::size_t r) {
    const std::size_t low = largest * r / ranges, high = largest * (r + 1) / ranges;
    for (const Part& part : parts) {
      for (std::size_t i = low; i < std::min(high, part.support.size()); ++i) facts.item_support[i] += part.support[i];
    }
  });
  return facts;
}

}  // namespace

DatabaseFacts ReadFacts(const std::string& path, bool supports) {
  struct stat info;
  if (supports && StepThreads::Now() > 1 && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) >= 2 * kPartBytes &&
      static_cast<std::uint64_t>(info.st_size) <= std::min(kMostSideBySideBytes, TextLimit()) &&
      FitsSideBySide(path, static_cast<std::uint64_t>(info.st_size))) {
    return ReadFactsSideBySide(path, static_cast<std::uint64_t>(info.st_size));
  }
  LineReader reader;
  if (!reader.Open(path)) throw std::runtime_error("cannot read file: " + path);
  DatabaseFacts facts;
  SupportCounter counter(facts.item_support);
  std::string_view line;
  while (reader.Next(line)) {
    if (reader.line_number() % kPollLines == 0) PollInterrupt();
    if (supports) {
      TokenCursor tokens(line, reader.line_number(), path);
      for (std::int32_t v; tokens.Next(v);) counter.Count(v, facts.sequences);
    }
    ++facts.sequences;
  }
  return facts;
}

DatabaseFacts ReadFacts(const SequenceList& seqs, bool supports) {
  DatabaseFacts facts;
  facts.sequences = seqs.size();
  if (!supports) return facts;
  SupportCounter counter(facts.item_support);
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    for (std::int32_t v : seqs[i]) counter.Count(v, i);
  }
  return facts;
}

namespace {

// Calls each_line(line) for every line of the file at `path` while it returns true; false where
// it said stop or the file cannot be read.
template <class F>
bool EachLine(const std::string& path, F&& each_line) {
  LineReader reader;
  if (!reader.Open(path)) return false;
  std::string_view line;
  while (reader.Next(line)) {
    if (reader.line_number() % kPollLines == 0) PollInterrupt();
    if (!each_line(line)) return false;
  }
  return true;
}

}  // namespace

bool ItemsetsInOrder(const std::string& path) {
  return EachLine(path, [](std::string_view line) {
    std::int64_t last = 0;  // the itemset's last item; 0 before the first itemset opens
    return EachPlainValue(line, [&last](std::int32_t value, std::string_view) {
      if (value < 0) {
        last = -value;
        return true;
      }
      if (last == 0 || value <= last) return false;
      last = value;
      return true;
    });
  });
}

std::uint64_t DistinctItems(const std::string& path, std::uint64_t at_most) {
  // Items below kDense are marked in a bit table grown to the largest met, the rest in a set.
  constexpr std::uint32_t kDense = std::uint32_t{1} << 24;
  std::vector<std::uint64_t> marks;
  std::unordered_set<std::uint32_t> sparse;
  std::uint64_t distinct = 0;
  const bool read = EachLine(path, [&](std::string_view line) {
    return EachPlainValue(line, [&](std::int32_t value, std::string_view) {
      const std::uint32_t item = ItemOf(value);
      if (item >= kDense) {
        distinct += sparse.insert(item).second;
      } else {
        if (item / 64 >= marks.size()) marks.resize(item / 64 + 1, 0);
        const std::uint64_t bit = std::uint64_t{1} << (item % 64);
        distinct += (marks[item / 64] & bit) == 0;
        marks[item / 64] |= bit;
      }
      return distinct <= at_most;
    });
  });
  return read ? distinct : at_most + 1;
}

}  // namespace common
