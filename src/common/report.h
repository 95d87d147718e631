// The report text of one pattern, printed with verbose and appended to the output file:
// every value followed by a space, a line end, then "************** Freq: " and the support.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace common {

// An output file that cannot be opened for appending; the binding raises it as OSError.
class OutputFileError : public std::runtime_error {
 public:
  OutputFileError(const std::string& path, int error_number);
  const std::string& path() const { return path_; }
  int error_number() const { return error_number_; }

 private:
  std::string path_;
  int error_number_;
};

// Appends the report text of one pattern to `out`. Supports print whole at any width.
void FormatReport(std::string& out, const std::int32_t* seq, std::size_t n, std::uint64_t freq);

// Where a call's reports go: standard output when displaying, the output file when writing.
// The file is opened once per call in append mode (never truncated), which writes the same text
// as opening it per pattern; a file that did not exist and got no pattern is removed again.
class PatternReport {
 public:
  PatternReport() = default;
  PatternReport(const PatternReport&) = delete;
  PatternReport& operator=(const PatternReport&) = delete;
  ~PatternReport() { End(); }

  // Starts a call. Throws OutputFileError when out_file is non-empty and cannot be appended to.
  void Begin(bool display, const std::string& out_file);
  void Write(const std::int32_t* seq, std::size_t n, std::uint64_t freq) {
    if (!display_ && file_ == nullptr) return;
    text_.clear();
    FormatReport(text_, seq, n, freq);
    if (display_) std::fwrite(text_.data(), 1, text_.size(), stdout);
    if (file_ != nullptr) {
      if (std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size() && write_error_ == 0) {
        write_error_ = errno != 0 ? errno : EIO;
      }
      wrote_ = true;
    }
  }
  // Ends the call: flushes standard output, closes the file. Returns 0, or the error number of
  // a failed write to the file (a full disk, a file that takes no data), again on every call until the next Begin.
  int End();
  const std::string& path() const { return path_; }

 private:
  bool display_ = false;
  std::FILE* file_ = nullptr;
  std::string path_;
  bool created_ = false, wrote_ = false;
  int write_error_ = 0;
  std::string text_;
};

}  // namespace common
