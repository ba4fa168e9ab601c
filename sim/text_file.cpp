#include "sim/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr uintmax_t kMegabyte = 1024 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;

}  // namespace

TextFile::TextFile(std::string path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {
  // O_NONBLOCK: opening a pipe without a writer, or a device, returns at once. Reads from a
  // regular file are not affected by it.
  do {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) open_errno_ = errno;
}

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextFile::Read(uintmax_t most_bytes, std::string& text, std::string& error) {
  if (fd_ < 0) {
    error = path_ + ": cannot open " + what_ + ": " + std::strerror(open_errno_);
    return false;
  }
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path_ + ": not a regular file";
    return false;
  }
  const std::string too_large =
      path_ + ": larger than " + std::to_string(most_bytes / kMegabyte) + " MB";
  if (static_cast<uintmax_t>(status.st_size) > most_bytes) {
    error = too_large;
    return false;
  }
  text.clear();
  std::array<char, kChunkBytes> chunk;
  for (;;) {
    const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path_ + ": cannot read " + what_ + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    text.append(chunk.data(), static_cast<size_t>(got));
    // The file may grow after it was looked at: the read stops one chunk past the bound.
    if (text.size() > most_bytes) {
      error = too_large;
      return false;
    }
  }
}

}  // namespace sim
