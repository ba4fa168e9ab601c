// Text files the user names (station files, recorded group lists), read whole with a bound.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A file opened for reading without blocking: a pipe or a device opens at once, whatever is (or
// is not) at its other end. Everything after the opening works on what was opened, not on the
// path, so a file swapped for a pipe or a device after the opening changes nothing, and there is
// no look at the path before it that the opening could contradict.
class TextFile {
 public:
  // Opens `path`; `what` names the file in messages ("the station file").
  TextFile(std::string path, std::string what);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Reads the whole file into `text` when it is a regular file of at most `most_bytes`.
  // Otherwise returns false with one message in `error` that starts with the path: it could not
  // be opened (and why), it is not a regular file (a directory, a pipe, a device), or it is larger
  // than the bound (also when it grows while it is read).
  bool Read(uintmax_t most_bytes, std::string& text, std::string& error);

 private:
  std::string path_;
  std::string what_;
  int fd_ = -1;
  int open_errno_ = 0;
};

}  // namespace sim
