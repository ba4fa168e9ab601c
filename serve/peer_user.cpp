/*
 * Finds which user owns the other end of a TCP connection and turns that into a refusal text.
 * PeerUser reads both ends of the accepted socket. It then asks the kernel's socket diagnostics
 * over netlink for the peer's own socket by that exact address and port pair. If that fails, it
 * scans /proc/net/tcp or tcp6 for the same pair. RefusedPeer gives an empty string only for the
 * effective user id. SameUserCheck adds RefusalLines so that a refused user is named at most once
 * per quiet period.
 */
#include "serve/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace app {

namespace {

// Both ends of a connection as this side sees them: ours is the peer's remote end.
struct Ends {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
};

bool EndsOf(int fd, Ends& ends) {
  socklen_t size = sizeof ends.ours;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.ours), &size) != 0) return false;
  size = sizeof ends.theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.theirs), &size) != 0) return false;
  // A mixed pair, or any other family, gives no user, and RefusedPeer then refuses the connection
  // as one whose user cannot be found.
  return ends.ours.ss_family == ends.theirs.ss_family &&
         (ends.ours.ss_family == AF_INET || ends.ours.ss_family == AF_INET6);
}

// The port is left in network order because the diagnostics request and its answer both use it
// that way. TableEnd converts it with ntohs.
uint16_t PortOf(const sockaddr_storage& address) {  // in network order
  return address.ss_family == AF_INET
             ? reinterpret_cast<const sockaddr_in&>(address).sin_port
             : reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
}

// The address as 16 bytes (an IPv4 address in the first 4), in network order.
std::array<uint8_t, 16> BytesOf(const sockaddr_storage& address) {
  std::array<uint8_t, 16> bytes{};
  if (address.ss_family == AF_INET) {
    // The other 12 bytes stay zero, which is the layout idiag_src and idiag_dst expect for an IPv4
    // socket.
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
  } else {
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
  }
  return bytes;
}

// ---- The kernel's socket diagnostics: one exact look-up of the peer's socket ----

class Netlink {
 public:
  Netlink() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (fd_ >= 0) {
      timeval wait{1, 0};  // the kernel answers at once; this only bounds a broken one
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
  }
  ~Netlink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::optional<uid_t> FromDiagnostics(const Ends& ends) {
  Netlink link;
  if (link.fd() < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  inet_diag_req_v2& request = message.request;
  request.sdiag_family = static_cast<uint8_t>(ends.ours.ss_family);
  request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is asked for, so the peer's socket is found even if it is already closing.
  request.idiag_states = ~0u;
  // The peer's socket: its source is our peer address, its destination our own.
  request.id.idiag_sport = PortOf(ends.theirs);
  request.id.idiag_dport = PortOf(ends.ours);
  const auto source = BytesOf(ends.theirs);
  const auto destination = BytesOf(ends.ours);
  std::memcpy(request.id.idiag_src, source.data(), sizeof request.id.idiag_src);
  std::memcpy(request.id.idiag_dst, destination.data(), sizeof request.id.idiag_dst);
  // With no cookie given, the kernel finds the socket by addresses and ports alone.
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(link.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char answer[8192];
  const ssize_t size = ::recv(link.fd(), answer, sizeof answer, 0);
  if (size <= 0) return std::nullopt;
  auto* header = reinterpret_cast<nlmsghdr*>(answer);
  // NLMSG_OK stops once the bytes left cannot hold a whole message, so a short answer ends the
  // walk.
  for (int left = static_cast<int>(size); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    // An error or done message ends the search with no user.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error, or done
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The ports are checked again so that an answer about some other socket is not taken as the
    // peer's.
    if (found->id.idiag_sport == request.id.idiag_sport &&
        found->id.idiag_dport == request.id.idiag_dport) {
      return static_cast<uid_t>(found->idiag_uid);
    }
  }
  return std::nullopt;
}

// ---- The kernel's TCP tables ----

// An address and port as the table writes them: the address's 32-bit words in host order as hex,
// a colon, the port in hex.
std::string TableEnd(const sockaddr_storage& address) {
  const auto bytes = BytesOf(address);
  const int words = address.ss_family == AF_INET ? 1 : 4;
  std::string text;
  char piece[16];
  for (int i = 0; i < words; ++i) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + 4 * i, 4);
    std::snprintf(piece, sizeof piece, "%08X", word);
    text += piece;
  }
  std::snprintf(piece, sizeof piece, ":%04X", ntohs(PortOf(address)));
  return text + piece;
}

std::optional<uid_t> FromTables(const Ends& ends) {
  std::ifstream table(ends.ours.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!table) return std::nullopt;
  // The peer's row lists the peer's address as local and ours as remote.
  const std::string local = TableEnd(ends.theirs);
  const std::string remote = TableEnd(ends.ours);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_end, remote_end, state, queues, timer, retransmits;
    // A row whose fields do not all parse is skipped, and the -1 default keeps a row without a uid
    // from matching.
    long long uid = -1;
    if (!(fields >> slot >> local_end >> remote_end >> state >> queues >> timer >> retransmits >>
          uid)) {
      continue;
    }
    if (local_end == local && remote_end == remote && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> PeerUser(int fd) {
  Ends ends;
  if (!EndsOf(fd, ends)) return std::nullopt;
  // The diagnostics answer first; the tables are read only when that answer fails.
  if (const std::optional<uid_t> user = FromDiagnostics(ends)) return user;
  return FromTables(ends);
}

std::string RefusedPeer(int fd) { return RefusedPeer(PeerUser(fd)); }

std::string RefusedPeer(std::optional<uid_t> user) {
  const uid_t own = ::geteuid();
  // An empty result means the connection is accepted, and callers test for it with empty().
  if (user && *user == own) return {};
  if (!user) return "whose user cannot be found";
  return "from user id " + std::to_string(*user) + " (only user id " + std::to_string(own) +
         " is served)";
}

bool RefusalLines::Say(std::optional<uid_t> user, int64_t now_ms) {
  // Those said long enough ago are forgotten: the map holds the users of the last quiet time.
  std::erase_if(said_, [&](const auto& entry) { return now_ms - entry.second >= quiet_ms_; });
  if (said_.contains(user)) return false;
  said_[user] = now_ms;
  return true;
}

std::function<bool(int fd)> SameUserCheck(std::function<int64_t()> clock, int64_t quiet_ms,
                                          std::function<void(const std::string& refused)> say) {
  // The shared pointer lets every copy of the returned function share one memory of who has been
  // named.
  auto lines = std::make_shared<RefusalLines>(quiet_ms);
  return [lines, clock = std::move(clock), say = std::move(say)](int fd) {
    const std::optional<uid_t> user = PeerUser(fd);
    const std::string refused = RefusedPeer(user);
    if (refused.empty()) return true;
    if (lines->Say(user, clock())) say(refused);
    return false;
  };
}

}  // namespace app
