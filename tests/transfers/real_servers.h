#pragma once
// The four real servers the transfer tests run against, one of each per
// test binary, started at first use: vsftpd over FTPS (session reuse
// required, no MLSD), pyftpdlib, pure-ftpd and ProFTPD, plain.
#include "fixtures/ftp_servers.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace kestrin::test {

enum class Server { vsftpd_ftps, pyftpd_plain, pureftpd_plain, proftpd_plain };
struct Case {
    Server server;
    const char *name;
};

inline FtpTestServer &server_for(Server s) {
    static std::map<int, std::unique_ptr<FtpTestServer>> servers;
    auto &slot = servers[static_cast<int>(s)];
    if (!slot) {
        switch (s) {
            case Server::vsftpd_ftps:
                slot = std::make_unique<VsftpdServer>();
                break;
            case Server::pyftpd_plain:
                slot = std::make_unique<PyftpdServer>(false);
                break;
            case Server::pureftpd_plain:
                slot = std::make_unique<PureFtpdServer>();
                break;
            case Server::proftpd_plain:
                slot = std::make_unique<ProftpdServer>(false);
                break;
        }
    }
    return *slot;
}

inline std::string reason_unavailable(Server s) {
    switch (s) {
        case Server::vsftpd_ftps:
            return VsftpdServer::unavailable_reason();
        case Server::pyftpd_plain:
            return PyftpdServer::unavailable_reason();
        case Server::pureftpd_plain:
            return PureFtpdServer::unavailable_reason();
        case Server::proftpd_plain:
            return ProftpdServer::unavailable_reason();
    }
    return {};
}

// The running test's name as a folder name: each test works in a folder of
// its own on the server.
inline std::string folder_for_this_test() {
    std::string folder = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (auto &c : folder)
        if (c == '/')
            c = '_';
    return folder;
}

}  // namespace kestrin::test
