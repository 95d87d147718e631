/*
 * Turns patterns of signed values into text appended to one shared buffer. PatternTexts cuts each
 * pattern into itemsets and places separators and parentheses, while TextWriter renders an item as
 * its label or its number. A pattern's end is read off the buffer's size, so its text must be
 * complete before the end is pushed.
 */
#include "front/pattern_texts.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace front {
namespace {

class TextWriter {
 public:
  TextWriter(Texts& out, const std::vector<std::string>* item_texts)
      : out_(out), texts_(item_texts) {}
  void Put(const char* text, std::size_t n) { out_.bytes.append(text, n); }
  void Item(std::int32_t value) {
    // Negating in unsigned arithmetic is defined for the smallest 32-bit value too, where -value
    // would overflow.
    const std::uint32_t item = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                         : static_cast<std::uint32_t>(value);
    if (texts_ == nullptr) {
      char digits[16];
      const auto done = std::to_chars(digits, digits + sizeof digits, item);
      Put(digits, static_cast<std::size_t>(done.ptr - digits));
      return;
    }
    if (item >= texts_->size()) {
      throw std::out_of_range("item " + std::to_string(item) + " has no label");
    }
    const std::string& text = (*texts_)[item];
    Put(text.data(), text.size());
  }

 private:
  Texts& out_;
  const std::vector<std::string>* texts_;
};

}  // namespace

Texts PatternTexts(const std::int32_t* values, const std::uint64_t* ends, std::size_t n,
                   const std::vector<std::string>* item_texts) {
  Texts out;
  out.ends.reserve(n);
  TextWriter writer(out, item_texts);
  std::uint64_t begin = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t end = ends[i];
    for (std::uint64_t at = begin; at < end;) {
      // Starting at at + 1 accepts a pattern's first value whatever its sign; -1 -2 3 -4 splits
      // into 1, 2 and 1 values and reads 1 > (2 3) > 4.
      std::uint64_t set_end = at + 1;  // the itemset opening at `at` runs to the next opening
      while (set_end < end && values[set_end] > 0) ++set_end;
      if (at != begin) writer.Put(" > ", 3);
      const bool several = set_end - at > 1;
      if (several) writer.Put("(", 1);
      for (std::uint64_t k = at; k < set_end; ++k) {
        if (k != at) writer.Put(" ", 1);
        writer.Item(values[k]);
      }
      if (several) writer.Put(")", 1);
      at = set_end;
    }
    out.ends.push_back(static_cast<std::int64_t>(out.bytes.size()));
    begin = end;
  }
  return out;
}

}  // namespace front
