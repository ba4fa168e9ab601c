// Where the port reports a failed driver call. The window shows a modal box; tests record the text.
#pragma once

#include <string>
#include <vector>

namespace devicelink {

class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  // Returns when the user has acknowledged the message.
  virtual void ShowError(const std::string& message) = 0;
};

// Keeps every message, for tests and for running without a window.
class RecordingErrorSink final : public ErrorSink {
 public:
  void ShowError(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

}  // namespace devicelink
