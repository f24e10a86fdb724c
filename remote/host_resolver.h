#pragma once
// The addresses of a host name, for a connection to try in turn.
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::remote {

class Interrupter;

// An IP address stands for itself. A name goes to the system resolver, which
// cannot be cancelled, so it runs on a thread of its own that may outlive the
// wait: the wait itself ends at the time-out or when `interrupter` is
// triggered, like every other wait of the connection.
std::vector<asio::ip::tcp::endpoint> resolve_host(const std::string &host, std::uint16_t port,
                                                  const Interrupter &interrupter,
                                                  std::chrono::milliseconds timeout);

}  // namespace kestrin::remote
