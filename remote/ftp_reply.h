#pragma once
// FTP replies and the parsers for the replies whose text carries a value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::remote {

struct FtpReply {
    int code = 0;
    std::string text;  // every line of the reply, code included, joined by "\n"

    int kind() const { return code / 100; }
};

// Collects the lines of one reply. A single-line reply is "220 Ready"; a
// multi-line reply opens with "220-" and ends at the first line that starts
// with the same code and a space:
//   230-Welcome
//    to the server
//   230 Login successful.
class FtpReplyAssembler {
public:
    static constexpr std::size_t max_lines = 1000;
    static constexpr std::size_t max_bytes = 64 * 1024;

    // Adds one line (without its line ending); true when the reply is complete.
    // Throws FtpError (protocol) for a first line without a code and for a
    // reply beyond the bounds above.
    bool add_line(std::string_view line);
    FtpReply take();

private:
    FtpReply reply_;
    std::size_t lines_ = 0;
    bool multi_ = false;
};

// The path of a 257 reply: 257 "/home/a ""quoted"" dir" is current directory.
// A doubled quote stands for one; a lone quote followed by neither a space
// nor the end of the reply is part of the path (servers that do not double
// it). Empty when the code is not 257 or no quoted path follows the code.
std::string parse_pwd_reply(const FtpReply &reply);

// The port of a 227 reply: 227 Entering Passive Mode (127,0,0,1,195,80).
// The address in the reply is ignored by callers; some servers omit the
// parentheses (227 Entering Passive Mode 127,0,0,1,195,80), so the first run
// of six comma-separated numbers after the code is taken.
std::optional<std::uint16_t> parse_pasv_port(const FtpReply &reply);

// The port of a 229 reply: 229 Entering Extended Passive Mode (|||6446|).
// The delimiter is whichever character follows the parenthesis.
std::optional<std::uint16_t> parse_epsv_port(const FtpReply &reply);

// The number of a 213 reply to SIZE: 213 1048576.
std::optional<std::uint64_t> parse_size_reply(const FtpReply &reply);

// A whole decimal number, digits only, no sign or spaces; nullopt on overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace kestrin::remote
