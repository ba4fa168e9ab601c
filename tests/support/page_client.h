// A page, as far as the page's server can tell: a WebSocket client on plain loopback sockets that
// reads on a thread of its own, whatever the window's thread is doing. For the tests and the
// benches of the page.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app_test {

class PageClient {
 public:
  using Clock = std::chrono::steady_clock;

  // If connect fails the constructor returns before the reader starts, so the destructor finds
  // reader_ not joinable and opened() stays false. The handshake key is fixed and the server's
  // accept value is never checked; only the status line of the reply counts.
  explicit PageClient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nOrigin: http://" + host + "\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    // Started only after the request is sent, so the first bytes the reader receives are the
    // server's reply to it.
    reader_ = std::thread([this] { Read(); });
  }
  // shutdown makes the reader's blocked recv return, which ends Read so the join can finish; the
  // descriptor is closed only after the join, so the reader never uses a closed one.
  ~PageClient() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  PageClient(const PageClient&) = delete;
  PageClient& operator=(const PageClient&) = delete;

  void SendText(const std::string& text) {
    // The first byte is a final text frame; the second sets the mask bit and carries the length in
    // its seven low bits. "ab" goes out as 81 82, the mask 01 02 03 04, then 'a'^1 and 'b'^2.
    std::string frame{'\x81', static_cast<char>(0x80 | text.size())};  // short messages only
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  // Waits up to `limit` of real time for a message that `match` takes; it and those before it
  // are not looked at again.
  bool WaitFor(const std::function<bool(const QJsonObject&)>& match,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
      // Every message passed over here is consumed whether it matched or not: seen_ keeps its
      // place, and the next WaitFor starts after it.
      for (; seen_ < messages_.size(); ++seen_) {
        if (match(QJsonDocument::fromJson(messages_[seen_]).object())) {
          // The return skips the loop's own increment, so the matched message is consumed here.
          ++seen_;
          return true;
        }
      }
      return false;
    });
  }
  bool opened() const { return opened_; }
  // Every message so far, with when it arrived.
  std::vector<std::pair<Clock::time_point, QByteArray>> Received() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Clock::time_point, QByteArray>> all;
    for (size_t i = 0; i < messages_.size(); ++i) all.emplace_back(times_[i], messages_[i]);
    return all;
  }

 private:
  void Read() {
    std::string data;
    char buffer[4096];
    bool head = true;
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (head) {
        const size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // A prefix test on the status line alone. Any bytes after the blank line stay in data as
        // the start of the first frame.
        opened_ = data.rfind("HTTP/1.1 101", 0) == 0;
        data.erase(0, end + 4);
        head = false;
      }
      // Server frames are unmasked text frames.
      for (;;) {
        if (data.size() < 2) break;
        // Only the length and payload offset are read, never the opcode or FIN bit, so each
        // complete frame's payload becomes one message. A 300-byte payload arrives as 7E 01 2C:
        // 126 selects the 16-bit form, length 0x012C = 300, payload at 4.
        size_t length = static_cast<uint8_t>(data[1]) & 0x7F;
        size_t at = 2;
        if (length == 126) {
          if (data.size() < 4) break;
          length = static_cast<uint8_t>(data[2]) << 8 | static_cast<uint8_t>(data[3]);
          at = 4;
        } else if (length == 127) {
          if (data.size() < 10) break;
          length = 0;
          for (int i = 2; i < 10; ++i) length = length << 8 | static_cast<uint8_t>(data[i]);
          at = 10;
        }
        // A frame still incomplete stays in data until a later recv completes it.
        if (data.size() < at + length) break;
        {
          std::lock_guard lock(mutex_);
          messages_.emplace_back(QByteArray(data.data() + at, static_cast<qsizetype>(length)));
          times_.push_back(Clock::now());
        }
        // Notified after the lock is released, so a woken WaitFor can take the mutex at once.
        arrived_.notify_all();
        data.erase(0, at + length);
      }
    }
  }

  int fd_ = -1;
  // Atomic because the reader thread writes it while opened() reads it from the test thread
  // without the mutex.
  std::atomic<bool> opened_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  // messages_ and times_ grow together under mutex_, entry i of one belonging to entry i of the
  // other, which Received relies on.
  std::vector<QByteArray> messages_;
  std::vector<Clock::time_point> times_;
  // Guarded by mutex_; only WaitFor moves it, and never backwards.
  size_t seen_ = 0;
};

}  // namespace app_test
