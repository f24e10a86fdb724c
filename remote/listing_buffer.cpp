/*
 * Cuts a stream of chunks into lines. add() charges each chunk to the budget, joins a line split
 * between chunks in partial_ and passes it to end_line(), which charges the line and checks it.
 * Text that is not UTF-8 is only recorded there; finish() takes in an unterminated last line, then
 * throws or moves the lines out, so it belongs after the last add().
 */
#include "remote/listing_buffer.h"

#include "core/utf8.h"
#include "remote/ftp_error.h"

namespace kestrin::remote {
namespace {

// Picks the largest unit that divides evenly, so the number is exact: 536870912 gives "512 MiB",
// 1536 gives "1536 bytes".
std::string amount_text(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

void ListingBuffer::fail_budget() const {
    // Named by what took most of the budget: the bytes, or the lines.
    if (bytes_ >= lines_ * line_cost)
        throw FtpError(FtpErrorKind::protocol,
                       "The server sent a listing larger than " + amount_text(budget_) + ".");
    throw FtpError(FtpErrorKind::protocol, "The server sent a listing of more than " +
                                               std::to_string(lines_) +
                                               " lines, too many to hold in memory.");
}

void ListingBuffer::end_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > max_line)
        throw FtpError(FtpErrorKind::protocol, "The server sent a listing line longer than 64 KiB.");
    ++lines_;
    if (cost() > budget_)
        fail_budget();
    // The line is already counted here, so the number in the message includes empty lines. After a
    // bad line the later ones still count against the budget and the length limit, but are not
    // stored.
    if (invalid_ || line.empty())
        return;
    if (!is_valid_utf8(line)) {
        invalid_ = "The server sent a listing that is not valid UTF-8 (line " + std::to_string(lines_) +
                   ": " + escaped_for_message(line) + ").";
        lines_out_.clear();
        return;
    }
    lines_out_.emplace_back(line);
}

void ListingBuffer::add(std::string_view bytes) {
    bytes_ += bytes.size();
    if (cost() > budget_)
        fail_budget();
    while (!bytes.empty()) {
        std::size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            // Tested before the append, so an unfinished line kept between two calls stays within
            // 65537 bytes.
            if (partial_.size() + bytes.size() > max_line + 1)  // the +1 leaves room for a CR
                throw FtpError(FtpErrorKind::protocol, "The server sent a listing line longer than 64 KiB.");
            partial_.append(bytes);
            return;
        }
        if (partial_.empty()) {
            end_line(bytes.substr(0, nl));
        } else {
            partial_.append(bytes.substr(0, nl));
            end_line(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(nl + 1);
    }
}

std::vector<std::string> ListingBuffer::finish() {
    if (!partial_.empty()) {
        std::string last = std::move(partial_);
        partial_.clear();
        end_line(last);
    }
    if (invalid_)
        throw FtpError(FtpErrorKind::unreadable_listing, *invalid_);
    return std::move(lines_out_);
}

}  // namespace kestrin::remote
