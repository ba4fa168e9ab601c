// Clients on the loopback address for the tests of what the program serves there: a free port, a
// question and its one-line answer, and a client run by another user, which the same-user check
// must close without an answer.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <optional>
#include <string>

namespace test_support {

// A port on the loopback address that nothing listens on just now; 0 when there is none.
inline quint16 FreePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

// Sends `command` as a line and returns the first line that comes back, trimmed, or
// "(no answer)" when none comes within `wait_ms`.
inline QByteArray Ask(QTcpSocket& socket, const QByteArray& command, int wait_ms) {
  socket.write(command + '\n');
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(wait_ms)) return "(no answer)";
  }
  return socket.readLine().trimmed();
}

// A user other than the one the tests run as.
struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user nobody, when this process may become it (only root may); otherwise why not, in
// `why_not`, for the test to say when it skips.
inline std::optional<OtherUser> Nobody(QString& why_not) {
  if (::geteuid() != 0) {
    why_not = QStringLiteral("only root can run a client as another user (nobody)");
    return std::nullopt;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    why_not = QStringLiteral("this machine has no user nobody");
    return std::nullopt;
  }
  return OtherUser{nobody->pw_uid, nobody->pw_gid};
}

// How another user's connection went.
enum class Outcome : char {
  kNotBecome = 'u',     // the child could not become the other user
  kNoConnection = 'n',  // the port took no connection
  kAnswered = 'a',      // something came back
  kClosed = 'c',        // closed without an answer
  kNoEnd = 't',         // neither an answer nor a close within 5 s
  kUnknown = '?',       // the child did not end within `wait_ms`, or said nothing
};

// A child process becomes `user`, connects to the loopback address's `port`, sends `bytes` and
// waits up to 5 s for anything to come back. The message loop runs meanwhile, so the server under
// test can answer (or refuse) from this process.
inline Outcome ConnectAs(const OtherUser& user, quint16 port, const std::string& bytes,
                         int wait_ms) {
  int result[2];
  if (::pipe(result) != 0) return Outcome::kUnknown;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(result[0]);
    ::close(result[1]);
    return Outcome::kUnknown;
  }
  if (child == 0) {
    auto outcome = Outcome::kNotBecome;
    if (::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      timeval wait{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      outcome = Outcome::kNoConnection;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        outcome = n > 0                               ? Outcome::kAnswered
                  : (n == 0 || errno == ECONNRESET) ? Outcome::kClosed
                                                      : Outcome::kNoEnd;
      }
    }
    const char said = static_cast<char>(outcome);
    (void)::write(result[1], &said, 1);
    ::_exit(0);
  }
  ::close(result[1]);
  bool ended = false;
  (void)QTest::qWaitFor(
      [&] { return ended || (ended = ::waitpid(child, nullptr, WNOHANG) == child); }, wait_ms);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  char said = static_cast<char>(Outcome::kUnknown);
  if (!ended || ::read(result[0], &said, 1) != 1) said = static_cast<char>(Outcome::kUnknown);
  ::close(result[0]);
  return static_cast<Outcome>(said);
}

}  // namespace test_support
