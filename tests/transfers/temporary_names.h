#pragma once
// The temporary names of uploads as the tests read them: their random part
// is eight lower-case hexadecimal digits after ".kestrin-".
#include <string>
#include <string_view>

namespace kestrin::test {

inline bool is_hex8(std::string_view s) {
    return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// `line` with each ".kestrin-{8 hex digits}" written ".kestrin-{with}".
inline std::string with_random_part(std::string line, const std::string &with) {
    static constexpr std::string_view mark = ".kestrin-";
    for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + mark.size())) {
        const std::size_t digits = at + mark.size();
        if (is_hex8(std::string_view(line).substr(digits, 8)))
            line.replace(digits, 8, with);
    }
    return line;
}

// Whether `text` is `before` + ".kestrin-" + 8 hex digits + `after`.
inline bool is_temporary(std::string_view text, std::string_view before, std::string_view after) {
    static constexpr std::string_view mark = ".kestrin-";
    const std::size_t size = before.size() + mark.size() + 8 + after.size();
    return text.size() == size && text.substr(0, before.size()) == before &&
           text.substr(before.size(), mark.size()) == mark &&
           is_hex8(text.substr(before.size() + mark.size(), 8)) && text.substr(size - after.size()) == after;
}

}  // namespace kestrin::test
