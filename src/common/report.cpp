#include "common/report.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

namespace common {

OutputFileError::OutputFileError(const std::string& path, int error_number)
    : std::runtime_error("cannot write to output file '" + path + "': " +
                         std::strerror(error_number)),
      path_(path),
      error_number_(error_number) {}

void FormatReport(std::string& out, const std::int32_t* seq, std::size_t n, std::uint64_t freq) {
  char number[24];
  for (std::size_t i = 0; i < n; ++i) {
    char* end = std::to_chars(number, number + sizeof number, seq[i]).ptr;
    out.append(number, end);
    out += ' ';
  }
  out += "\n************** Freq: ";
  char* end = std::to_chars(number, number + sizeof number, freq).ptr;
  out.append(number, end);
  out += '\n';
}

void PatternReport::Begin(bool display, const std::string& out_file) {
  End();
  display_ = display;
  created_ = wrote_ = false;
  write_error_ = 0;
  path_ = out_file;
  if (display_) std::cout.flush();  // keep earlier stream output ahead of the reports
  if (out_file.empty()) return;
  struct stat info;
  created_ = ::stat(out_file.c_str(), &info) != 0;
  if (!created_ && S_ISDIR(info.st_mode)) throw OutputFileError(out_file, EISDIR);
  file_ = std::fopen(out_file.c_str(), "a");
  if (file_ == nullptr) throw OutputFileError(out_file, errno);
}

int PatternReport::End() {
  if (display_) std::fflush(stdout);
  display_ = false;
  // The error stays until the next call begins, so every End of this call reports it.
  if (file_ == nullptr) return write_error_;
  if (std::fflush(file_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  if (std::fclose(file_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  if (created_ && !wrote_) std::remove(path_.c_str());
  return write_error_;
}

}  // namespace common
