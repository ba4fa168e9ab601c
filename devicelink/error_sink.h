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
  // The message, and the driver's account of the cause and what to do about it (empty: none).
  virtual void ShowErrorWithDetail(const std::string& message, const std::string& detail) {
    (void)detail;
    ShowError(message);
  }
};

// Keeps every message, and the detail that came with it, for tests and for running without a
// window.
class RecordingErrorSink final : public ErrorSink {
 public:
  void ShowError(const std::string& message) override { ShowErrorWithDetail(message, {}); }
  void ShowErrorWithDetail(const std::string& message, const std::string& detail) override {
    messages.push_back(message);
    details.push_back(detail);
  }
  std::vector<std::string> messages;
  std::vector<std::string> details;
};

}  // namespace devicelink
