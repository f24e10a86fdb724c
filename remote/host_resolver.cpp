/*
 * Turns a host into TCP endpoints. A literal address is answered on the spot; a name is looked up
 * on a detached thread, which puts its error and endpoints into a shared Resolution under the
 * mutex. The caller watches that state until it is done, the interrupter is triggered or the
 * deadline passes.
 */
#include "remote/host_resolver.h"

#include "remote/ftp_error.h"
#include "remote/interrupter.h"
#include "remote/net_channel.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrin::remote {

namespace {

struct Resolution {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    asio::error_code error;
    std::vector<asio::ip::tcp::endpoint> endpoints;
};

}  // namespace

std::vector<asio::ip::tcp::endpoint> resolve_host(const std::string &host, std::uint16_t port,
                                                  const Interrupter &interrupter,
                                                  std::chrono::milliseconds timeout) {
    asio::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec)
        return {asio::ip::tcp::endpoint(literal, port)};
    // Owned by the thread and the waiter together: the waiter may throw and leave while the lookup
    // still runs, and the thread then writes into a state that is still alive.
    auto state = std::make_shared<Resolution>();
    std::thread([state, host, port] {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        asio::error_code error;
        auto results = resolver.resolve(host, std::to_string(port), error);
        std::lock_guard lock(state->mutex);
        state->error = error;
        for (const auto &entry : results)
            state->endpoints.push_back(entry.endpoint());
        state->done = true;
        state->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!state->done) {
        if (interrupter.triggered())
            throw FtpError(FtpErrorKind::stopped, stopped_text);
        if (std::chrono::steady_clock::now() >= deadline)
            throw FtpError(FtpErrorKind::timeout, timeout_text(timeout));
        // The wait releases the mutex, so the thread can publish. It runs in 50 ms slices because
        // trigger() does not signal this condition variable: a stop is noticed at the next slice.
        state->done_signal.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (state->error)
        throw FtpError(FtpErrorKind::network,
                       "Could not find the host " + host + ": " + state->error.message());
    return state->endpoints;
}

}  // namespace kestrin::remote
