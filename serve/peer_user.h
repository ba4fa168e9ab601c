// Who is at the other end of a loopback TCP connection: the user that owns the peer's socket, as
// the kernel knows it. Any server of ours asks on each connection it accepts and serves only
// the user who runs the program. No Qt here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace app {

// The user id owning the socket at the other end of the connected TCP socket `fd`, when both ends
// are on this machine. Asked of the kernel's socket diagnostics (netlink), or read from its TCP
// tables (/proc/net/tcp, /proc/net/tcp6) where those diagnostics cannot be had. None when the
// owner cannot be found (a peer on another machine, a socket that has gone, no way to ask).
std::optional<uid_t> PeerUser(int fd);

// The same-user check every server of ours makes on a connection it accepts: empty when the peer
// of `fd` is the user who runs the program; otherwise why it is refused, to follow "refused a
// connection " in the server's message ("from user id 65534 (only user id 0 is served)").
std::string RefusedPeer(int fd);
// The same for a peer whose user is `user` (none: cannot be found).
std::string RefusedPeer(std::optional<uid_t> user);

// Whether a refusal is worth a line on the terminal: one a `quiet_ms` for each user at most (the
// peers whose user cannot be found count as one), so that a flood of connections of another
// user does not flood the terminal.
class RefusalLines {
 public:
  explicit RefusalLines(int64_t quiet_ms) : quiet_ms_(quiet_ms) {}
  bool Say(std::optional<uid_t> user, int64_t now_ms);

 private:
  int64_t quiet_ms_;
  std::map<std::optional<uid_t>, int64_t> said_;  // when each was last said
};

// The same-user check as a server makes it on each connection it accepts: true when the peer of
// `fd` is the user who runs the program; a refusal is told to `say` (why, as RefusedPeer gives
// it), once a `quiet_ms` of `clock` for each user at most.
std::function<bool(int fd)> SameUserCheck(std::function<int64_t()> clock, int64_t quiet_ms,
                                          std::function<void(const std::string& refused)> say);

}  // namespace app
