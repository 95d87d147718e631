#include "common/line_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/interrupt.h"
#include "common/memory.h"

namespace common {

namespace {
// Small enough that a short file touches few fresh pages (each costs a page fault), large enough
// that reading stays a small share of loading.
constexpr std::size_t kChunkBytes = 64 << 10;
// The most one read asks for, so that a long line is read in steps that each poll for Ctrl-C.
constexpr std::size_t kMostReadBytes = 4 << 20;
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

// Up to `n` bytes into `out`; 0 at the end of the file. A read that a signal cut short gives the
// interpreter its chance to raise (Ctrl-C) and goes on; any other error throws, since data that
// could not be read must not pass for the end of the file.
std::size_t ReadSome(std::FILE* file, char* out, std::size_t n, const std::string& path) {
  for (;;) {
    PollInterrupt();
    const std::size_t got = std::fread(out, 1, n, file);
    if (!std::ferror(file)) return got;
    const int error = errno;
    std::clearerr(file);
    if (error != EINTR) {
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    }
    if (got > 0) return got;
  }
}

// The size a full buffer of `size` bytes grows to: double, within TextLimit(). Past that limit
// throws MemoryLimitError, what() naming the text.
template <class What>
std::size_t GrownSize(std::size_t size, What&& what) {
  const std::uint64_t limit = TextLimit();
  if (size >= limit) {
    throw MemoryLimitError(what() + " is longer than " + std::to_string(limit >> 20) +
                           " MiB, the most text held in memory may take (a quarter of the"
                           " available memory)");
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(2 * size, limit));
}
}  // namespace

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LineReader::Open(const std::string& path) {
  path_ = path;
  // Opening a FIFO waits for a writer; a signal ends the wait, and Ctrl-C must then act.
  while ((file_ = std::fopen(path.c_str(), "rb")) == nullptr && errno == EINTR) PollInterrupt();
  if (file_ == nullptr) return false;
  struct stat info;
  if (::fstat(::fileno(file_), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  regular_ = S_ISREG(info.st_mode);
  bytes_ = regular_ ? static_cast<std::uint64_t>(info.st_size) : 0;
  buffer_.resize(kChunkBytes);
  data_ = buffer_.data();
  eof_ = false;
  return true;
}

bool LineReader::Open(InputFile& input) {
  if (input.held_) {
    path_ = input.path_;
    ReadFrom(input.text_.get(), input.size_);
    return true;
  }
  if (!Open(input.path_)) return false;
  if (regular_) return true;
  // The only pass that can read it: take all of it.
  std::size_t capacity = 0, size = 0;
  for (;;) {
    if (size == capacity) {
      capacity = capacity == 0 ? kChunkBytes : GrownSize(capacity, [this] {
        return path_ + " is not a regular file, so it is held in memory to be read twice, but it";
      });
      char* grown = static_cast<char*>(std::realloc(input.text_.get(), capacity));
      if (grown == nullptr) throw std::bad_alloc();
      input.text_.release();
      input.text_.reset(grown);
    }
    const std::size_t got = ReadSome(file_, input.text_.get() + size,
                                     std::min(capacity - size, kMostReadBytes), path_);
    if (got == 0) break;
    size += got;
  }
  std::fclose(file_);
  file_ = nullptr;
  input.size_ = size;
  input.held_ = true;
  ReadFrom(input.text_.get(), input.size_);
  return true;
}

void LineReader::ReadFrom(const char* text, std::size_t size) {
  static const char kEmpty = 0;
  data_ = size > 0 ? text : &kEmpty;
  bytes_ = size;
  begin_ = 0;
  end_ = size;
  eof_ = true;
}

bool LineReader::Refill() {
  if (eof_) return false;
  // Keep the unfinished line at the front; grow when one line fills the whole buffer.
  std::size_t pending = end_ - begin_;
  if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
  begin_ = 0;
  end_ = pending;
  if (end_ == buffer_.size()) {
    buffer_.resize(GrownSize(buffer_.size(), [this] {
      return "line " + std::to_string(line_number_ + 1) + " of " + path_;
    }));
    data_ = buffer_.data();
  }
  const std::size_t got = ReadSome(file_, buffer_.data() + end_,
                                   std::min(buffer_.size() - end_, kMostReadBytes), path_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

bool LineReader::Next(std::string_view& line) {
  if (data_ == nullptr) return false;
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = data_ + begin_;
    const void* nl = std::memchr(data_ + scanned, '\n', end_ - scanned);
    if (nl != nullptr) {
      const char* stop = static_cast<const char*>(nl);
      line = std::string_view(start, static_cast<std::size_t>(stop - start));
      begin_ = static_cast<std::size_t>(stop - data_) + 1;
      ++line_number_;
      return true;
    }
    std::size_t offset = end_ - begin_;
    if (!Refill()) {
      if (begin_ == end_) return false;
      line = std::string_view(data_ + begin_, end_ - begin_);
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
