#include "front/database_facts.h"

#include <climits>
#include <cstdlib>
#include <string_view>
#include <stdexcept>

#include "common/interrupt.h"
#include "common/line_reader.h"
#include "common/memory.h"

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

DatabaseFacts ReadFacts(const std::string& path, bool supports) {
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

bool ItemsetsInOrder(const std::string& path) {
  LineReader reader;
  if (!reader.Open(path)) return false;
  std::string_view line;
  while (reader.Next(line)) {
    if (reader.line_number() % kPollLines == 0) PollInterrupt();
    std::int64_t last = 0;  // the itemset's last item; 0 before the first itemset opens
    std::size_t p = 0;
    while (true) {
      while (p < line.size() && IsTokenSpace(line[p])) ++p;
      if (p == line.size()) break;
      std::size_t end = p;
      while (end < line.size() && !IsTokenSpace(line[end])) ++end;
      std::int32_t value;
      if (!PlainItemValue(line.substr(p, end - p), value)) return false;
      if (value < 0) {
        last = -value;
      } else if (last == 0 || value <= last) {
        return false;
      } else {
        last = value;
      }
      p = end;
    }
  }
  return true;
}

}  // namespace common
