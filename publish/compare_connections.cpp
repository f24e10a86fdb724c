/*
 * Opens a batch of FTP logins in parallel and owns them until the object goes. Each thread leaves
 * either a connection or an exception behind; once all have joined, the results are sorted into
 * owned connections, refusals by the login limit and other failures. pointers_ mirrors owned_ in
 * the same order, so both are filled and cleared together.
 */
#include "publish/compare_connections.h"

#include <exception>
#include <thread>

namespace kestrin::publish {

CompareConnections::CompareConnections(const OpenConnection &open, const remote::TransferLogin &login,
                                       int count) {
    const std::size_t n = static_cast<std::size_t>(count < 1 ? 1 : count);
    std::vector<std::shared_ptr<remote::FtpConnection>> opened(n);
    std::vector<std::exception_ptr> failed(n);
    std::vector<bool> refused(n, false);
    {
        // Each login is its own round trips: side by side they cost one.
        std::vector<std::jthread> threads;
        threads.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                try {
                    opened[i] = open(login);
                } catch (const remote::NoMoreLogins &) {
                    refused[i] = true;
                    failed[i] = std::current_exception();
                } catch (...) {
                    failed[i] = std::current_exception();
                }
            });
    }
    std::exception_ptr first_failure, first_refusal;
    for (std::size_t i = 0; i < n; ++i) {
        if (opened[i]) {
            owned_.push_back(opened[i]);
            pointers_.push_back(opened[i].get());
        } else if (refused[i]) {
            if (!first_refusal)
                first_refusal = failed[i];
        } else if (!first_failure) {
            first_failure = failed[i];
        }
    }
    // Refusals are tolerated while at least one login worked: 4 asked and 2 refused gives 2
    // connections. The destructor does not run for a constructor that throws, so close_all() is
    // called here.
    if (first_failure || owned_.empty()) {
        close_all();
        std::rethrow_exception(first_failure ? first_failure : first_refusal);
    }
}

CompareConnections::~CompareConnections() {
    close_all();
}

void CompareConnections::close_all() noexcept {
    for (auto &ftp : owned_) {
        try {
            ftp->quit();
        } catch (...) {
            ftp->close();
        }
    }
    owned_.clear();
    pointers_.clear();
}

}  // namespace kestrin::publish
