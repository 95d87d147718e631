// Reading sequence files: lines in large buffered chunks and tokens converted in place, with
// errors that name the file, the line and the token.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// A sequence file that a loader reads in several passes (counting items, then storing them). A
// regular file is read from disk again at each pass. Anything else (a pipe, a FIFO, /dev/stdin)
// can be read only once: opening it again would wait for a writer that never comes, or find
// nothing and pass that off as a database without patterns. So the first pass takes its whole
// text into memory, within TextLimit(), and every pass reads it there.
class InputFile {
 public:
  explicit InputFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  friend class LineReader;
  struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
  };
  std::string path_;
  bool held_ = false;  // text_ holds the whole file
  // Grown with realloc: a large block then moves by remapping its pages, without a copy.
  std::unique_ptr<char[], FreeBytes> text_;
  std::size_t size_ = 0;
};

// Reads a file line by line with '\n' as the delimiter. A last line without a newline is still a
// line; a file ending in a newline has no extra empty line. A line is held whole in memory, so
// one longer than TextLimit() raises MemoryLimitError naming it; Ctrl-C is polled while it is read.
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Opens a file to read once, as it comes (a folder is refused); returns false when it cannot
  // be read.
  bool Open(const std::string& path);
  // Opens one pass over `input`; the first pass over a file that cannot be read twice reads it
  // whole (MemoryLimitError beyond TextLimit()). False when it cannot be read.
  bool Open(InputFile& input);
  // The next line without its '\n'; false at the end of the file. A read error other than an
  // interruption throws std::runtime_error naming the file.
  bool Next(std::string_view& line);
  // 1-based number of the line Next returned last.
  std::uint64_t line_number() const { return line_number_; }
  const std::string& path() const { return path_; }
  // Bytes of the opened file; 0 when its size is unknown (a pipe read as it comes).
  std::uint64_t bytes() const { return bytes_; }
  // At most this many values can be in the opened file: each takes a character and a separator
  // or the line end. 0 when the size is unknown.
  std::uint64_t MostValues() const { return bytes_ == 0 ? 0 : bytes_ / 2 + 1; }

 private:
  bool Refill();
  void ReadFrom(const char* text, std::size_t size);

  std::FILE* file_ = nullptr;
  bool regular_ = false;     // file_ is a regular file
  std::string path_;
  std::uint64_t bytes_ = 0;  // size of a regular file when opened, or of a text held in memory
  std::vector<char> buffer_;
  const char* data_ = nullptr;  // buffer_'s bytes, or the text of an InputFile held in memory
  std::size_t begin_ = 0, end_ = 0;  // unread bytes are data_[begin_, end_)
  bool eof_ = true;
  std::uint64_t line_number_ = 0;
};

// Splits one line into tokens at whitespace and converts each like base-10 string-to-int: an
// optional sign and digits, anything after the leading number ignored ("12x" reads 12).
// Errors, naming the token and its place:
//   no leading number           -> std::invalid_argument "stoi: invalid token 'abc' at line 3 of db.txt"
//   outside the signed 32 bits  -> std::out_of_range    "stoi: token '9999999999' out of range at ..."
//   the value 0 (no item number)-> std::invalid_argument "item 0 has no item number at line 3 of db.txt"
//   -2147483648                 -> std::out_of_range "item 2147483648 is beyond the 32-bit item numbers at ..."
class TokenCursor {
 public:
  TokenCursor(std::string_view line, std::uint64_t line_number, const std::string& source)
      : p_(line.data()), end_(line.data() + line.size()), line_number_(line_number),
        source_(source) {}

  // The next item value; false at the end of the line.
  bool Next(std::int32_t& value);

 private:
  [[noreturn]] void Fail(const char* token_begin, bool out_of_range) const;
  [[noreturn]] void FailZero() const;
  [[noreturn]] void FailItemRange() const;

  const char* p_;
  const char* end_;
  std::uint64_t line_number_;
  const std::string& source_;
};

inline bool IsTokenSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

inline bool TokenCursor::Next(std::int32_t& value) {
  while (p_ < end_ && IsTokenSpace(*p_)) ++p_;
  if (p_ == end_) return false;
  const char* token = p_;
  bool negative = false;
  if (*p_ == '-' || *p_ == '+') {
    negative = *p_ == '-';
    ++p_;
  }
  const char* digits = p_;
  // Leading zeros do not count towards the ten digits a 32-bit number can have; past those the
  // number is out of range whatever its value, so the digit loop needs no overflow test.
  while (p_ < end_ && *p_ == '0') ++p_;
  const char* significant = p_;
  std::uint64_t magnitude = 0;
  while (p_ < end_ && static_cast<unsigned char>(*p_ - '0') < 10) {
    magnitude = magnitude * 10 + static_cast<unsigned char>(*p_ - '0');
    ++p_;
  }
  if (p_ == digits) Fail(token, false);
  if (p_ - significant > 10 ||
      magnitude > (negative ? (std::uint64_t{1} << 31) : std::uint64_t{INT32_MAX})) {
    Fail(token, true);
  }
  // The rest of the token is ignored, as the conversion stops at the first non-digit.
  while (p_ < end_ && !IsTokenSpace(*p_)) ++p_;
  if (magnitude == 0) FailZero();
  // -2147483648 converts, but its item number does not fit the signed values items are held in.
  if (magnitude > INT32_MAX) FailItemRange();
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude));
  return true;
}

// The value of a token made of an optional sign and digits alone (leading zeros aside, at most
// ten), within the signed 32 bits and not 0 (nor -2147483648, which no item number fits); false
// for any other token, which the readers that name what is wrong are left to read.
inline bool PlainItemValue(std::string_view token, std::int32_t& value) {
  std::size_t i = token[0] == '-' || token[0] == '+' ? 1 : 0;
  if (i == token.size()) return false;
  while (i + 1 < token.size() && token[i] == '0') ++i;
  if (token.size() - i > 10) return false;
  std::int64_t magnitude = 0;
  for (; i < token.size(); ++i) {
    if (static_cast<unsigned char>(token[i] - '0') >= 10) return false;
    magnitude = magnitude * 10 + (token[i] - '0');
  }
  if (magnitude == 0 || magnitude > INT32_MAX) return false;
  value = static_cast<std::int32_t>(token[0] == '-' ? -magnitude : magnitude);
  return true;
}

// Calls f(value, token) for each token of `line` while f returns true; false at the first token
// that is not a plain item value (PlainItemValue), or where f said stop.
template <class F>
bool EachPlainValue(std::string_view line, F&& f) {
  for (std::size_t p = 0;;) {
    while (p < line.size() && IsTokenSpace(line[p])) ++p;
    if (p == line.size()) return true;
    std::size_t end = p;
    while (end < line.size() && !IsTokenSpace(line[end])) ++end;
    const std::string_view token = line.substr(p, end - p);
    std::int32_t value;
    if (!PlainItemValue(token, value) || !f(value, token)) return false;
    p = end;
  }
}

// "at line 3 of db.txt", the place named in every loading error.
std::string DescribePlace(std::uint64_t line_number, const std::string& source);

}  // namespace common
