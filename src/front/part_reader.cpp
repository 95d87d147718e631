#include "front/part_reader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/line_reader.h"
#include "common/sequences.h"

namespace front {

namespace {

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

constexpr std::size_t kChunk = std::size_t{1} << 16;

// Appends bytes from f to `text` until a '\n' has been appended or the file ends; returns how
// many.
std::size_t ReadThroughLineEnd(std::FILE* f, std::string& text) {
  std::size_t n = 0;
  for (int c; (c = std::getc(f)) != EOF;) {
    text.push_back(static_cast<char>(c));
    ++n;
    if (c == '\n') break;
  }
  return n;
}

// The text of the lines that begin at a byte in [start, stop): from the byte after the first
// '\n' at or after start - 1 (the line begun before start belongs to the range before), up to
// stop, and on to the end of the line begun before stop.
std::string RangeText(const std::string& path, std::uint64_t start, std::uint64_t stop) {
  const File f(std::fopen(path.c_str(), "rb"));
  if (f == nullptr) throw std::runtime_error("cannot read file: " + path);
  std::uint64_t begin = 0;
  std::string text;
  if (start > 0) {
    if (std::fseek(f.get(), static_cast<long>(start - 1), SEEK_SET) != 0) {
      throw std::runtime_error("cannot read file: " + path);
    }
    begin = start - 1 + ReadThroughLineEnd(f.get(), text);
    text.clear();
  }
  if (begin < stop) {
    char chunk[kChunk];
    for (std::uint64_t left = stop - begin; left > 0;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      const std::size_t got = std::fread(chunk, 1, want, f.get());
      text.append(chunk, got);
      if (got < want) break;
      left -= got;
    }
    if (!text.empty() && text.back() != '\n') ReadThroughLineEnd(f.get(), text);
  }
  if (std::ferror(f.get())) throw std::runtime_error("cannot read file: " + path);
  return text;
}

// The values of `text` as read, with each line's end; false at a token that is not plain.
bool Tokens(std::string_view text, Part& part, std::vector<std::int32_t>& raw,
            std::vector<std::size_t>& line_ends) {
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t end = text.find('\n', p);
    if (end == std::string_view::npos) end = text.size();
    part.longest_line = std::max<std::uint64_t>(part.longest_line, end - p);
    std::string_view last;
    const bool plain = common::EachPlainValue(text.substr(p, end - p),
                                              [&](std::int32_t value, std::string_view token) {
      last = token;
      if (token[0] == '-' && token != "-1" && token != "-2") part.other_negative = true;
      raw.push_back(value);
      return true;
    });
    if (!plain) return false;
    if (!last.empty()) ++part.lines_with_values;
    if (last == "-2") ++part.lines_like_spmf;
    line_ends.push_back(raw.size());
    p = end + 1;
  }
  return true;
}

// Each item's code (0 for an absent one), the items themselves in part.items.
class Codes {
 public:
  explicit Codes(const std::vector<std::int32_t>& raw, Part& part) {
    std::uint32_t most = 0;
    for (std::int32_t v : raw) most = std::max(most, common::ItemOf(v));
    // Dense numbers go through a table; sparse ones through their sorted list.
    dense_ = static_cast<std::uint64_t>(most) <= 2 * static_cast<std::uint64_t>(raw.size()) + 1024;
    if (dense_) {
      table_.assign(std::size_t{most} + 1, 0);
      for (std::int32_t v : raw) table_[common::ItemOf(v)] = 1;
      std::uint32_t code = 0;
      for (std::uint32_t item = 1; item <= most; ++item) {
        if (table_[item] == 0) continue;
        table_[item] = ++code;
        part.items.push_back(item);
      }
    } else {
      for (std::int32_t v : raw) sorted_.push_back(common::ItemOf(v));
      std::sort(sorted_.begin(), sorted_.end());
      sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
      for (std::uint32_t item : sorted_) part.items.push_back(item);
    }
  }
  std::uint32_t operator()(std::int32_t v) const {
    const std::uint32_t item = common::ItemOf(v);
    if (dense_) return table_[item];
    return static_cast<std::uint32_t>(
        std::lower_bound(sorted_.begin(), sorted_.end(), item) - sorted_.begin() + 1);
  }

 private:
  bool dense_ = false;
  std::vector<std::uint32_t> table_;
  std::vector<std::uint32_t> sorted_;
};

}  // namespace

Part ReadPart(const std::string& path, std::uint64_t start, std::uint64_t stop) {
  const std::string text = RangeText(path, start, stop);
  Part part;
  std::vector<std::int32_t> raw;
  std::vector<std::size_t> line_ends;
  if (!Tokens(text, part, raw, line_ends)) return Part{};
  part.plain = true;
  const Codes code(raw, part);
  part.supports.extend(part.items.size());
  std::fill(part.supports.data(), part.supports.data() + part.items.size(), 0);
  std::vector<std::uint64_t> counted_in(part.items.size() + 1, 0);  // line + 1 that counted it
  part.values.reserve(raw.size());
  std::vector<std::uint32_t> itemset;
  std::size_t v = 0;
  for (std::size_t line = 0; line < line_ends.size(); ++line) {
    // Each itemset (opened by a negative value, or the line's first) sorted and made distinct.
    while (v < line_ends[line]) {
      itemset.clear();
      itemset.push_back(code(raw[v++]));
      while (v < line_ends[line] && raw[v] > 0) itemset.push_back(code(raw[v++]));
      if (!std::is_sorted(itemset.begin(), itemset.end())) std::sort(itemset.begin(), itemset.end());
      itemset.erase(std::unique(itemset.begin(), itemset.end()), itemset.end());
      part.has_itemsets = part.has_itemsets || itemset.size() > 1;
      for (std::size_t k = 0; k < itemset.size(); ++k) {
        const std::uint32_t c = itemset[k];
        part.values.push_back(k == 0 ? -static_cast<std::int32_t>(c) : static_cast<std::int32_t>(c));
        if (counted_in[c] != line + 1) {
          counted_in[c] = line + 1;
          ++part.supports.data()[c - 1];
        }
      }
    }
    part.ends.push_back(static_cast<std::int64_t>(part.values.size()));
  }
  return part;
}

}  // namespace front
