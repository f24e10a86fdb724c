#pragma once
// One data transfer of a connection (a listing, an upload, a download), from
// its command to its final reply; the connection's own files use it:
//
//     DataTransfer transfer(*this, DataType::image, Direction::receiving, "RETR " + name);
//     while (std::size_t n = transfer.read(buf.data(), buf.size()))
//         on_block(std::string_view(buf.data(), n));
//     transfer.finish();
//
// The constructor opens it: the type, a passive data connection, the command
// and its 1xx, for FTPS the data connection's handshake. finish() reads the
// final reply with the connection in step. A transfer left before finish()
// (a callback or a local read failed) is broken off by the destructor, with
// ABOR and NOOP so the next command reads its own reply. A failure of the
// data connection itself is settled where it happens and needs neither.
#include "remote/ftp_connection.h"
#include "remote/net_channel.h"
#include "remote/tls_context.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrin::remote {

class FtpConnection::DataTransfer {
public:
    // `restart`, when not 0, goes out as "REST {restart}" right before the
    // command, after the passive port: its 350 is required, and a refusal
    // fails with its reply.
    DataTransfer(FtpConnection &ftp, DataType type, Direction direction, const std::string &command,
                 std::uint64_t restart = 0);
    ~DataTransfer();
    DataTransfer(const DataTransfer &) = delete;
    DataTransfer &operator=(const DataTransfer &) = delete;

    // The data connection's reads and writes (see NetChannel). A failure of
    // the data connection ends the transfer: the final reply is read, and
    // when it is a refusal (426, 451 ...) it is the failure, since it says
    // more than the socket error.
    std::size_t read(char *buffer, std::size_t size);
    void write(const char *data, std::size_t size);
    std::optional<std::size_t> send_file(int file, std::size_t size);
    bool is_tls() const { return data_->is_tls(); }

    // The end of the data, then the final reply (2xx required), returned.
    FtpReply finish();

private:
    using SessionRef = std::unique_ptr<SSL_SESSION, void (*)(SSL_SESSION *)>;
    SessionRef take_session();
    void connect_after_command(const std::string &command);
    // Remembers a refusal of MLSD as an unknown command.
    void note_refusal(const std::string &command, const FtpError &e);
    FtpError lose_to_stall(const FtpError &stall);
    std::optional<FtpError> send_hello(SSL_SESSION *resume);
    void await_start(const std::string &command);
    void finish_handshake(std::optional<FtpError> failure, bool hello_early);
    void require_control_certificate();
    template <typename Step>
    auto settle_data_failure(Step step);
    void break_off() noexcept;

    FtpConnection &ftp_;
    const Direction direction_;
    // The sessions the server issues on this data connection; they join the
    // pool only when it ends cleanly (TlsContext). Declared before data_,
    // whose TLS layer hands them in, so they outlive it.
    std::unique_ptr<TlsContext::DataTickets> tickets_;
    std::unique_ptr<NetChannel> data_;
    // Finished, or already settled by a failure of the data connection: the
    // destructor has nothing to break off.
    bool settled_ = false;
};

}  // namespace kestrin::remote
