/*
 * Turns the text of a FEAT reply into flags and a list of MLST facts, and from that list builds
 * the OPTS MLST command that adds UNIX.mode. Parsing runs on views into the reply and copies only
 * the fact names it keeps. Words compare without regard to ASCII case, but facts go back in the
 * server's own spelling.
 */
#include "remote/server_features.h"

namespace kestrin::remote {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Lines are split at '\n' alone, so a CRLF reply leaves a '\r' here that would spoil the word
    // comparison.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Feature words are ASCII; their case is the server's choice.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

}  // namespace

const ServerFeatures::Fact *ServerFeatures::fact(std::string_view name) const {
    for (const Fact &f : mlst_facts)
        if (same_word(f.name, name))
            return &f;
    return nullptr;
}

ServerFeatures features_from_reply(const std::string &text) {
    ServerFeatures features;
    features.asked = true;
    std::size_t begin = 0;
    // A text ending in '\n' gives one last empty line, which is skipped; `begin` then passes
    // size() and the loop ends.
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string_view raw(text.data() + begin, end - begin);
        begin = end + 1;
        // The feature lines begin with a space; the first and last carry the code.
        if (raw.empty() || raw.front() != ' ')
            continue;
        std::string_view line = trimmed(raw);
        const std::size_t space = line.find(' ');
        std::string_view word = line.substr(0, space);
        std::string_view rest =
            space == std::string_view::npos ? std::string_view{} : trimmed(line.substr(space));
        if (same_word(word, "REST") && same_word(rest, "STREAM"))
            features.rest_stream = true;
        else if (same_word(word, "MFMT"))
            features.mfmt = true;
        else if (same_word(word, "MDTM"))
            features.mdtm = true;
        else if (same_word(word, "SIZE"))
            features.size = true;
        else if (same_word(word, "MLST") || same_word(word, "MLSD")) {
            // "type*;size;UNIX.mode*;" gives type and UNIX.mode as selected and size as merely
            // offered; empty pieces between semicolons are dropped.
            while (!rest.empty()) {
                const std::size_t semi = rest.find(';');
                std::string_view fact = rest.substr(0, semi);
                rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
                if (fact.empty())
                    continue;
                const bool selected = fact.back() == '*';
                if (selected)
                    fact.remove_suffix(1);
                // The first mention of a fact wins, with its mark, even across an MLST and an MLSD
                // line.
                if (!fact.empty() && !features.fact(fact))
                    features.mlst_facts.push_back({std::string(fact), selected});
            }
        }
    }
    return features;
}

std::optional<std::string> mlst_options_for(const ServerFeatures &features) {
    const ServerFeatures::Fact *mode = features.fact("UNIX.mode");
    if (!mode || mode->selected)
        return std::nullopt;
    // OPTS MLST replaces the whole selection, so facts already selected are named again:
    // "type*;size;UNIX.mode;" gives "OPTS MLST type;UNIX.mode;".
    std::string command = "OPTS MLST ";
    for (const auto &f : features.mlst_facts)
        if (f.selected || &f == mode)
            command += f.name + ";";
    return command;
}

}  // namespace kestrin::remote
