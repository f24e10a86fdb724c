#pragma once
// One FTP or FTPS (explicit TLS) connection: the control connection and the
// passive data connections of its listings and transfers. Blocking calls, each
// wait bounded by the time-out; one thread at a time uses it (the connection
// lease, ftp_session.h), while interrupt() may come from any thread.
#include "remote/certificate_trust.h"
#include "remote/file_source.h"
#include "remote/ftp_error.h"
#include "remote/ftp_reply.h"
#include "remote/server_features.h"
#include "remote/server_habits.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::remote {

class NetChannel;
class Interrupter;
class TlsContext;

enum class FtpSecurity { plain, explicit_tls };

struct FtpOptions {
    // Every connect, send and receive of the control and data connections;
    // a whole reply, too. A command whose reply does not come in time leaves
    // the connection out of step: it is closed.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    // A data connection fails when fewer bytes than this a second move over
    // a whole time-out.
    std::size_t min_transfer_rate = 16;
    // A data connection on which nothing moved for a whole time-out has
    // stalled; its final reply is then waited for this long at most (never
    // longer than the time-out) before the connection is closed, since a
    // server frozen as a whole would hold the report for another time-out.
    std::chrono::milliseconds stall_settle{std::chrono::seconds(3)};
    // What one listing may make the client hold: its bytes and, for each
    // line, listing_line_cost (ListingBuffer).
    std::size_t listing_budget = 512u * 1024 * 1024;
    // Receives "> COMMAND" and "< reply" lines, the password masked. When
    // empty, the trace goes to stderr if KESTRIN_FTP_TRACE is set.
    std::function<void(const std::string &)> trace;
    // 0 allows TLS 1.2 and 1.3; TLS1_2_VERSION caps at 1.2.
    int tls_max_version = 0;
    // Certificates the user trusts beyond the system's authorities.
    CertificateTrust certificate_trust;
};

// Runs once per block of a transfer; an exception from it ends the transfer at once.
using BlockCallback = std::function<void(std::string_view block)>;
// Runs after each piece of an upload has been sent, with its size; an
// exception from it ends the transfer at once.
using SentCallback = std::function<void(std::size_t bytes)>;

class FtpConnection {
public:
    static constexpr std::size_t block_size = 65536;
    // A download reads up to this much at a time: on a fast link fewer,
    // larger reads and file writes cost far less system time a byte, and on
    // a slow one a read returns what has arrived, as before.
    static constexpr std::size_t receive_block_size = 1024 * 1024;

    explicit FtpConnection(FtpOptions options = {});
    ~FtpConnection();
    FtpConnection(const FtpConnection &) = delete;
    FtpConnection &operator=(const FtpConnection &) = delete;

    // Open: TCP connection and greeting (1xx to 3xx; 4xx and 5xx fail).
    void open(const std::string &host, std::uint16_t port, FtpSecurity security);
    // Log in: for FTPS first AUTH TLS and the verified handshake; then USER,
    // PASS when asked, ACCT when asked. "anonymous" with an empty password
    // sends "anonymous@". A certificate that fails verification only for
    // reasons a user may override is accepted when it is the one trusted for
    // this host and port, or when the options' decide() trusts it; nothing
    // is sent before that.
    void login(const std::string &username, const std::string &password);
    // FTPS: PBSZ 0 and PROT P.
    void protect_data_channel();

    // The answer of the last PWD until a command that may move the working
    // folder (CWD, CDUP, a login) goes out: only then is PWD asked again.
    std::string pwd();
    // ".." sends CDUP (CWD .. when CDUP is answered 500); "" sends "CWD .".
    void cwd(const std::string &name);
    // cwd(name), then the folder it leads to, with CWD and PWD sent together
    // so the pair costs one round trip. A refused CWD fails as cwd() would,
    // with both replies read.
    std::string change_folder(const std::string &name);
    void mkd(const std::string &name);
    void rmd(const std::string &name);
    // Only 250 and 200 count as success.
    void dele(const std::string &name);
    // SITE CHMOD with the permission bits in octal ("644").
    void site_chmod(std::uint16_t mode, const std::string &name);
    // SIZE: the number of a 213 reply; nullopt for another 1xx to 3xx reply.
    std::optional<std::uint64_t> size(const std::string &name);
    // Whether the last TYPE command set the image type.
    bool type_is_image() const { return state_.type == 'I'; }
    // TYPE I on its own (2xx required).
    void set_image_type();

    // TYPE A (unless the last TYPE set it), a passive data connection, then
    // the command; the lines without their CR LF or LF endings. Fails unless
    // the whole listing is UTF-8. Once the server has refused MLSD as unknown
    // (500, 502) on this control connection, mlsd() fails with that refusal
    // at once, without a word to the server.
    std::vector<std::string> mlsd();
    std::vector<std::string> nlst();
    // "LIST", or "LIST {options}" ("-a" asks for dot names too).
    std::vector<std::string> list(const std::string &options = {});
    // The final reply of the last listing, when it succeeded (code 0 otherwise).
    const FtpReply &last_listing_reply() const { return last_listing_reply_; }

    // TYPE I (unless the last TYPE set it), STOR: `source` is read in blocks of 65536 bytes; each block is
    // sent, then its size passed to `after_sent`. A source whose stream buffer is a FileSource goes over a
    // plain data connection by sendfile, in pieces of at most file_piece_size bytes.
    void stor(const std::string &name, std::istream &source, const SentCallback &after_sent = {});
    // The rest of a file whose first `offset` bytes the server holds already,
    // `source` positioned at that offset: "REST {offset}" then STOR (a
    // refused REST fails with its reply), or APPE.
    enum class Continue { restart, append };
    void stor_from(const std::string &name, std::uint64_t offset, Continue how, std::istream &source,
                   const SentCallback &after_sent = {});
    static constexpr std::size_t file_piece_size = 1024 * 1024;
    // TYPE I (unless the last TYPE set it), RETR: every piece received (at most receive_block_size bytes)
    // goes to `on_block`.
    void retr(const std::string &name, const BlockCallback &on_block);
    // The same from byte `offset` on: "REST {offset}" (350 required) right
    // before the RETR. Only where FEAT lists REST STREAM.
    void retr_from(const std::string &name, std::uint64_t offset, const BlockCallback &on_block);

    // QUIT (2xx required), then close.
    void quit();
    // Closes without a word to the server; never fails.
    void close();
    // From any thread: every wait of this connection fails at once, now and later.
    void interrupt();

    bool is_open() const;
    // Open, in step with the server and not shut down: a later command may
    // succeed. False after a time-out, a shutdown or the server's close.
    bool usable() const;
    bool is_secure() const { return security_ == FtpSecurity::explicit_tls; }
    // The control connection's TLS version as the user reads it ("TLS 1.3");
    // empty for plain FTP.
    std::string tls_version() const;
    // The SHA-256 fingerprint of the control connection's certificate when
    // the system verified it; empty otherwise.
    std::string system_verified_fingerprint() const;
    // The fingerprint of the certificate accepted by the user's trust; empty when the system verified it.
    const std::string &accepted_fingerprint() const { return accepted_fingerprint_; }
    const std::string &host() const { return host_; }
    // The last command sent on this connection, as it was traced (a password
    // masked); empty before the first. A refusal is told by the command it
    // answers: 530 to PASS, 425 to PASV.
    const std::string &last_command() const { return last_command_; }

    // FEAT, asked once (a transfer connection asks after its login); where
    // MLST offers UNIX.mode unselected, OPTS MLST selects it, again after
    // each fresh login. A server refusing either keeps what it said before:
    // FEAT refused gives no features.
    void ask_features();
    const ServerFeatures &features() const { return features_; }

    // The one place where a command goes out and where a reply comes in.
    // exchange() sends, reads the reply and returns it when it is 1xx to 3xx.
    FtpReply exchange(const std::string &command);
    FtpReply read_reply();
    // The commands sent together, then their replies read in order, so the
    // run costs one round trip: each reply as it came, whatever its code
    // (the caller judges each). Only a failure of the connection itself (a
    // time-out, a close, a shutdown) throws.
    std::vector<FtpReply> exchange_together(const std::vector<std::string> &commands);

    const ServerHabits &habits() const { return habits_; }

private:
    void send_command(const std::string &command);
    FtpReply read_reply_raw();
    // A reply that must be whole within `limit` instead of the time-out.
    FtpReply read_reply_raw(std::chrono::milliseconds limit);
    FtpReply read_reply(std::chrono::milliseconds limit);
    std::string read_control_line();
    void clear_inbox();
    // A command whose reply may still come: the connection is closed, and
    // later commands say to connect again.
    void lose_step_after_timeout();
    // Closes the connection; every later command fails with `why`.
    void lose_connection(const FtpError &why);
    void check_stopped(const char *text) const;
    void trace(const std::string &line) const;
    void require_open() const;
    void require_positive_completion(const FtpReply &reply) const;
    void accept_unverified_certificate();
    std::string cwd_then_pwd(const std::string &command);

    enum class DataType { ascii, image };
    // Which way a transfer's data flows: an upload sends, a listing or a
    // download receives.
    enum class Direction { sending, receiving };
    // One data transfer, from its command to its final reply
    // (remote/data_transfer.h).
    class DataTransfer;
    // The connection's side of a transfer: the type, the passive port, a
    // fresh login when the TLS sessions are used up.
    void set_type(DataType type);
    // A data connection to a passive port: made, or for a fresh port begun.
    std::unique_ptr<NetChannel> open_data_channel();
    std::uint16_t passive_port();
    bool ask_next_passive();
    void read_next_passive();
    bool needs_fresh_tls_session() const;
    void log_in_again();
    std::vector<std::string> listing(const std::string &command);
    void store(const std::string &command, std::uint64_t restart, std::istream &source,
               const SentCallback &after_sent);

    // What this control connection is doing; a new control connection starts
    // from a fresh one.
    struct ConnectionState {
        // 'A' or 'I' after the last TYPE the server accepted; 0 when unknown
        // (a new control connection, a TYPE left unanswered).
        char type = 0;
        // The working folder as the last PWD gave it; empty when unknown.
        std::optional<std::string> working_folder;
        // The refusal of MLSD as an unknown command (500, 502); later
        // listings fail with it at once instead of asking again.
        std::optional<FtpError> mlsd_refusal;
        // The data port of a PASV sent before the last transfer's final
        // reply, for the next transfer when no other command comes first.
        std::optional<std::uint16_t> next_passive_port;
        // Why no command may go out any more, when the connection was
        // closed for a reason later commands must give (require_open): a
        // broken-off transfer that could not be settled, a reply that did
        // not come in time, a data connection lost after its command, a
        // stalled transfer, the server's own close or reset.
        std::optional<FtpError> lost;
    };

    FtpOptions options_;
    std::shared_ptr<Interrupter> interrupter_;
    std::unique_ptr<NetChannel> control_;
    std::unique_ptr<TlsContext> tls_;
    FtpSecurity security_ = FtpSecurity::plain;
    std::string host_;
    std::uint16_t port_ = 0;
    // What the server is: chosen from the greeting of each control connection.
    ServerHabits habits_;
    ConnectionState state_;
    std::string inbox_;  // control bytes received but not yet consumed
    std::size_t inbox_pos_ = 0;
    // What a silent fresh login needs, kept across control connections.
    // The user's name and password are kept in memory only, for logging in
    // again after a broken-off FTPS download or for fresh TLS 1.3 tickets
    // (see needs_fresh_tls_session); never written or traced.
    std::string username_, password_;
    // The fingerprint of a certificate accepted by the user's trust, which
    // every later handshake of this connection must show; empty when the
    // system verified it.
    std::string accepted_fingerprint_;
    ServerFeatures features_;
    void select_mlst_facts();
    FtpReply last_listing_reply_;
    std::string last_command_;
};

}  // namespace kestrin::remote
