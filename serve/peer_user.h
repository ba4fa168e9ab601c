// Who is at the other end of a loopback TCP connection: the user that owns the peer's socket, as
// the kernel knows it. Any server of ours asks on each connection it accepts and serves only
// the user who runs the program. No Qt here.
#pragma once

#include <sys/types.h>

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

}  // namespace app
