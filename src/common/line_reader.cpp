#include "common/line_reader.h"

#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

namespace common {

namespace {
// Small enough that a short file touches few fresh pages (each costs a page fault), large enough
// that reading stays a small share of loading.
constexpr std::size_t kChunkBytes = 64 << 10;
constexpr std::size_t kShownTokenBytes = 40;

// Makes a token printable whatever bytes it holds (error messages must be valid text).
std::string Printable(const char* begin, const char* end) {
  std::string out;
  std::size_t n = static_cast<std::size_t>(end - begin);
  for (std::size_t i = 0; i < n && i < kShownTokenBytes; ++i) {
    unsigned char c = static_cast<unsigned char>(begin[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (n > kShownTokenBytes) out += "...";
  return out;
}
}  // namespace

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LineReader::Open(const std::string& path) {
  path_ = path;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  bytes_ = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  buffer_.resize(kChunkBytes);
  return true;
}

bool LineReader::Refill() {
  if (eof_) return false;
  // Keep the unfinished line at the front; grow when one line fills the whole buffer.
  std::size_t pending = end_ - begin_;
  if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
  begin_ = 0;
  end_ = pending;
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

bool LineReader::Next(std::string_view& line) {
  if (file_ == nullptr) return false;
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* nl = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    if (nl != nullptr) {
      const char* stop = static_cast<const char*>(nl);
      line = std::string_view(start, static_cast<std::size_t>(stop - start));
      begin_ = static_cast<std::size_t>(stop - buffer_.data()) + 1;
      ++line_number_;
      return true;
    }
    std::size_t offset = end_ - begin_;
    if (!Refill()) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      ++line_number_;
      return true;
    }
    scanned = begin_ + offset;
  }
}

std::string DescribePlace(std::uint64_t line_number, const std::string& source) {
  return "at line " + std::to_string(line_number) + " of " + source;
}

void TokenCursor::Fail(const char* token_begin, bool out_of_range) const {
  const char* token_end = token_begin;
  while (token_end < end_ && !IsTokenSpace(*token_end)) ++token_end;
  std::string shown = Printable(token_begin, token_end);
  std::string where = DescribePlace(line_number_, source_);
  if (out_of_range) throw std::out_of_range("stoi: token '" + shown + "' out of range " + where);
  throw std::invalid_argument("stoi: invalid token '" + shown + "' " + where);
}

void TokenCursor::FailZero() const {
  throw std::invalid_argument("item 0 has no item number " + DescribePlace(line_number_, source_));
}

void TokenCursor::FailItemRange() const {
  throw std::out_of_range("item 2147483648 is beyond the 32-bit item numbers " +
                          DescribePlace(line_number_, source_));
}

}  // namespace common
