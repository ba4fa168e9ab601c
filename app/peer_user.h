// Who is at the other end of a loopback TCP connection: the user that owns the peer's socket, as
// the kernel knows it. Any server of ours calls this on each connection it accepts and serves only
// the user who runs the program. No Qt here.
#pragma once

#include <sys/types.h>

#include <optional>

namespace app {

// The user id owning the socket at the other end of the connected TCP socket `fd`, when both ends
// are on this machine. Asked of the kernel's socket diagnostics (netlink), or read from its TCP
// tables (/proc/net/tcp, /proc/net/tcp6) where those diagnostics cannot be had. None when the
// owner cannot be found (a peer on another machine, a socket that has gone, no way to ask).
std::optional<uid_t> PeerUser(int fd);

}  // namespace app
