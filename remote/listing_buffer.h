#pragma once
// The lines of one listing, split as its bytes arrive, so the client never
// holds the listing twice. What a listing may make the client hold is bounded
// by a budget that counts each line's bytes and a fixed cost a line: a server
// streaming one-byte names would otherwise make the client hold many times the
// listing's size in strings, entries and rows.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::remote {

class ListingBuffer {
public:
    static constexpr std::size_t max_line = 64 * 1024;
    // Roughly what the client holds for a line beyond its bytes, measured
    // for one-byte names: the line's string (34 bytes), its entry and row
    // (48 and 56), the pane's row texts (216) and model row (about 140). So
    // the 512 MiB budget holds about a million lines, and the pane then
    // holds a few hundred MiB however short the names.
    static constexpr std::size_t line_cost = 512;

    explicit ListingBuffer(std::size_t budget) : budget_(budget) {}

    // Throws FtpError (protocol) for a line longer than 64 KiB and for a
    // listing beyond the budget; the transfer must then be broken off.
    void add(std::string_view bytes);
    // At the end of the data: the lines without their CR LF or LF endings,
    // empty lines left out. Throws FtpError (unreadable_listing) when a line
    // is not UTF-8, naming its number and its bytes.
    std::vector<std::string> finish();

    // What the listing counts against the budget so far.
    std::size_t cost() const { return bytes_ + lines_ * line_cost; }

private:
    void end_line(std::string_view line);
    [[noreturn]] void fail_budget() const;

    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;  // every line ended so far, empty ones too
    std::string partial_;    // the line still being received
    std::vector<std::string> lines_out_;
    std::optional<std::string> invalid_;  // the message for the first line that is not UTF-8
};

}  // namespace kestrin::remote
