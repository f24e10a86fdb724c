#include "remote/ftp_reply.h"

#include "remote/ftp_error.h"

#include <cctype>

namespace kestrin::remote {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool starts_with_code(std::string_view line) {
    return line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]);
}

// The text after "NNN " of a reply's first line.
std::string_view first_line_text(const FtpReply &reply) {
    std::string_view t = reply.text;
    t = t.substr(0, t.find('\n'));
    return t.size() > 4 ? t.substr(4) : std::string_view{};
}

}  // namespace

bool FtpReplyAssembler::add_line(std::string_view line) {
    if (lines_ == 0) {
        if (!starts_with_code(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            throw FtpError(FtpErrorKind::protocol,
                           "The server sent a reply that is not FTP: " + std::string(line.substr(0, 200)));
        reply_.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        multi_ = line.size() > 3 && line[3] == '-';
    } else {
        reply_.text += '\n';
    }
    ++lines_;
    if (lines_ > max_lines || reply_.text.size() + line.size() > max_bytes)
        throw FtpError(FtpErrorKind::protocol, "The server sent a reply longer than " +
                                                   std::to_string(max_bytes / 1024) + " KiB or " +
                                                   std::to_string(max_lines) + " lines.");
    reply_.text += line;
    if (!multi_)
        return true;
    if (lines_ == 1)
        return false;
    // The last line repeats the code and a space ("230 Done."); a bare code counts too.
    return line.size() >= 3 && line.substr(0, 3) == std::string_view(reply_.text).substr(0, 3) &&
           (line.size() == 3 || line[3] == ' ');
}

FtpReply FtpReplyAssembler::take() {
    FtpReply r = std::move(reply_);
    reply_ = {};
    lines_ = 0;
    multi_ = false;
    return r;
}

// Two forms of quote inside the path are met:
//   257 "/a ""quoted"" dir" is current directory.    (doubled, as RFC 959 asks)
//   257 "/a/q"uote" is your current location          (pure-ftpd: not doubled)
// So a lone quote closes the path only where a space or the end of the reply
// follows it; anywhere else it belongs to the path. A path that ends in an
// undoubled quote ("/q"" is ...) reads as a doubled one and leaves the path
// unclosed; then the path runs, as sent, to the last quote before a space or
// the end.
std::string parse_pwd_reply(const FtpReply &reply) {
    if (reply.code != 257)
        return {};
    std::string_view t = first_line_text(reply);
    std::size_t open = t.find('"');
    if (open == std::string_view::npos)
        return {};
    std::string path;
    for (std::size_t i = open + 1; i < t.size(); ++i) {
        if (t[i] != '"') {
            path += t[i];
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '"') {
            path += '"';
            ++i;
            continue;
        }
        if (i + 1 == t.size() || t[i + 1] == ' ')
            return path;
        path += '"';
    }
    for (std::size_t close = t.size(); close-- > open + 1;) {
        if (t[close] == '"' && (close + 1 == t.size() || t[close + 1] == ' '))
            return std::string(t.substr(open + 1, close - open - 1));
    }
    return {};  // no closing quote: not a quoted path
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        if (value > (UINT64_MAX - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<std::uint16_t> parse_pasv_port(const FtpReply &reply) {
    if (reply.code != 227)
        return std::nullopt;
    std::string_view t = first_line_text(reply);
    for (std::size_t start = 0; start < t.size(); ++start) {
        if (!is_digit(t[start]) || (start > 0 && is_digit(t[start - 1])))
            continue;
        unsigned n[6];
        std::size_t i = start;
        int got = 0;
        for (; got < 6; ++got) {
            std::size_t b = i;
            while (i < t.size() && is_digit(t[i]) && i - b < 3)
                ++i;
            auto v = parse_decimal(t.substr(b, i - b));
            if (!v || *v > 255)
                break;
            n[got] = static_cast<unsigned>(*v);
            if (got < 5) {
                if (i >= t.size() || t[i] != ',')
                    break;
                ++i;
            }
        }
        if (got == 6)
            return static_cast<std::uint16_t>(n[4] * 256 + n[5]);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parse_epsv_port(const FtpReply &reply) {
    if (reply.code != 229)
        return std::nullopt;
    std::string_view t = first_line_text(reply);
    std::size_t open = t.find('(');
    if (open == std::string_view::npos || open + 4 >= t.size())
        return std::nullopt;
    char d = t[open + 1];
    if (t[open + 2] != d || t[open + 3] != d)
        return std::nullopt;
    std::size_t end = t.find(d, open + 4);
    if (end == std::string_view::npos)
        return std::nullopt;
    auto port = parse_decimal(t.substr(open + 4, end - open - 4));
    if (!port || *port == 0 || *port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::uint64_t> parse_size_reply(const FtpReply &reply) {
    if (reply.code != 213)
        return std::nullopt;
    std::string_view t = first_line_text(reply);
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r'))
        t.remove_suffix(1);
    return parse_decimal(t);
}

}  // namespace kestrin::remote
