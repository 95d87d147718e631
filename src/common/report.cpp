#include "common/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Created here only if it did not exist under that name, as a link or otherwise: only then may
  // End remove it.
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = ::open(out_file.c_str(), kAppend | O_EXCL, 0666);
  created_ = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(out_file.c_str(), kAppend, 0666);
  if (fd < 0) throw OutputFileError(out_file, errno);
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    throw OutputFileError(out_file, error);
  }
}

namespace {

// The file open on `fd` is still empty and still the one named `path`, itself no link: nothing
// was added to it, and removing the name removes that file and nothing else.
bool StillOursAndEmpty(int fd, const std::string& path) {
  struct stat open_file, named;
  return ::fstat(fd, &open_file) == 0 && open_file.st_size == 0 &&
         ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

}  // namespace

int PatternReport::End() {
  if (display_) std::fflush(stdout);
  display_ = false;
  // The error stays until the next call begins, so every End of this call reports it.
  if (file_ == nullptr) return write_error_;
  if (std::fflush(file_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  // Another process may have appended to the file, or put another file under its name, since the
  // call created it: the check goes through the descriptor before it is closed.
  const bool remove = created_ && !wrote_ && StillOursAndEmpty(::fileno(file_), path_);
  if (std::fclose(file_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  if (remove) ::unlink(path_.c_str());
  return write_error_;
}

}  // namespace common
