/*
 * Fetches and checks an update manifest, then downloads the installer it names. check_for_update
 * reads a size-limited body, parses it, tests the members a download needs and adds `available`;
 * download_verified_installer takes such an object, hashes the installer while writing it to a
 * part file and renames that file only when the digest matches. The two share no state, so the
 * manifest object carries everything from one to the other. Refusals leave as exceptions, with
 * messages worded for the user.
 */
#include "update_manager/update_manager.h"

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/sha256.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace fs = std::filesystem;

namespace kestrin::update_manager {
namespace {

const char *const INVALID_VERSION = "Invalid version in update manifest.";

// A plain range test, unlike std::isdigit, is also defined for negative char values.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// nlohmann's messages start with an internal tag ("[json.exception.parse_error.101] ").
std::string parser_message(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        if (auto end = text.find("] "); end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    std::string message(text);
    if (!message.empty())
        message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
    return "Update manifest is not valid JSON: " + message;
}

nlohmann::ordered_json parse_manifest(const std::string &body) {
    using Kind = kestrin::JsonRefusal::Kind;
    kestrin::JsonRefusal why;
    if (std::optional<nlohmann::ordered_json> manifest = kestrin::parse_json_file_text(body, &why))
        return std::move(*manifest);
    switch (why.kind) {
        case Kind::byte_order_mark:
            throw UpdateError("Update manifest starts with a byte-order mark.");
        case Kind::invalid_utf8:
            throw UpdateError("Update manifest is not valid UTF-8 (byte " + std::to_string(why.offset) +
                              ").");
        case Kind::too_deep:
            throw UpdateError(parser_message("Nesting deeper than " +
                                             std::to_string(kestrin::MAX_JSON_DEPTH) + " levels."));
        // Leaves the switch for the throw below it, so no value of `kind` can reach the end of the
        // function without an exception.
        case Kind::not_json:
            break;
    }
    throw UpdateError(parser_message(why.parser_message));
}

// The member as a string, or "Manifest missing {key}".
const std::string &required_string(const nlohmann::ordered_json &manifest, const char *key) {
    // A member of another type counts as missing: a numeric `version` gives "Manifest missing
    // version". An empty string passes here and is left to the later form checks. The returned
    // reference points into `manifest` and is valid only as long as that object is.
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string())
        throw UpdateError(std::string("Manifest missing ") + key);
    return it->get_ref<const std::string &>();
}

// A SHA-256 digest has 32 bytes, hence 64 hex digits; both letter cases are accepted.
void check_digest_form(const std::string &digest) {
    if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), is_hex_digit))
        throw UpdateError("Invalid installer SHA-256 digest.");
}

std::string read_manifest_body(Response &response) {
    // One byte more than allowed tells an oversized body from one that fits exactly.
    std::string body(MAX_MANIFEST + 1, '\0');
    std::size_t got = 0;
    // Ends at the end of the body or when the buffer is full. A body of 65536 bytes gives exactly
    // that size; a longer one stops at 65537 with the rest unread, and check_for_update refuses it
    // by its size.
    while (got < body.size()) {
        std::size_t n = response.read(body.data() + got, body.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    response.close();
    // Cuts off the unused zero bytes, which the parser would otherwise see as text after the JSON.
    body.resize(got);
    return body;
}

fs::path new_temporary_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string pattern = (base / (std::string(TEMP_FOLDER_PREFIX) + "XXXXXX")).string();
    // mkdtemp replaces the six X in place and creates the folder for the owner alone, so on
    // success `pattern` holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw UpdateError(kestrin::file_error_text(errno, pattern));
    return pattern;
}

fs::path download_folder(const std::optional<fs::path> &target_dir) {
    if (!target_dir)
        return new_temporary_folder();
    std::error_code ec;
    // A folder that already exists is not an error here and is used as it is.
    fs::create_directories(*target_dir, ec);
    if (ec)
        throw UpdateError(kestrin::file_error_text(ec.value(), *target_dir));
    return *target_dir;
}

}  // namespace

// "1.12.0" gives {1, 12, 0}. "1" has too few groups, "1..2" has an empty one and "1.2-beta" stops
// at the hyphen; all three are refused. Leading zeros do not count, so "1.02" equals "1.2".
std::vector<std::uint64_t> _version_tuple(std::string_view value) {
    std::vector<std::uint64_t> numbers;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        while (i < value.size() && is_digit(value[i]))
            ++i;
        std::uint64_t number = 0;
        auto [end, ec] = std::from_chars(value.data() + start, value.data() + i, number);
        // A group too large for 64 bits is refused rather than compared wrongly.
        if (i == start || ec != std::errc() || end != value.data() + i)
            throw UpdateError(INVALID_VERSION);
        numbers.push_back(number);
        if (i == value.size())
            break;
        if (value[i] != '.')
            throw UpdateError(INVALID_VERSION);
        // After a trailing dot, as in "1.2.", the next round finds no digits and refuses the
        // version.
        ++i;
    }
    if (numbers.size() < 2 || numbers.size() > 4)
        throw UpdateError(INVALID_VERSION);
    return numbers;
}

nlohmann::ordered_json check_for_update(const std::string &manifest_url, const Options &options) {
    Response response = _request(manifest_url, options.manifest_timeout, options);
    const std::string body = read_manifest_body(response);
    if (body.size() > MAX_MANIFEST)
        throw UpdateError("Update manifest too large.");
    nlohmann::ordered_json manifest = parse_manifest(body);
    if (!manifest.is_object())
        throw UpdateError("Update manifest is not a JSON object.");
    // All three are required already at the check, so that the user is not offered a version whose
    // download would fail for a missing member.
    for (const char *key : {"version", "installer_url", "sha256"})
        required_string(manifest, key);
    _https(required_string(manifest, "installer_url"));
    check_digest_form(required_string(manifest, "sha256"));
    const auto offered = _version_tuple(required_string(manifest, "version"));
    // Vectors compare number by number, so 1.10 is newer than 1.9, which a text comparison would
    // get wrong. When all shared numbers are equal the longer vector is greater. An `available`
    // sent by the server is overwritten.
    manifest["available"] = offered > _version_tuple(VERSION);
    return manifest;
}

fs::path download_verified_installer(const nlohmann::ordered_json &manifest,
                                     const std::optional<fs::path> &target_dir, const Options &options) {
    // The result of a check normally; tested again because any object may be passed.
    if (!manifest.is_object())
        throw UpdateError("Update manifest is not a JSON object.");
    const std::string &installer_url = required_string(manifest, "installer_url");
    // Lower-cased for the plain string comparison with hex_digest() below, so a digest written in
    // capitals can match as well.
    const std::string expected = lower(required_string(manifest, "sha256"));
    check_digest_form(expected);

    const fs::path folder = download_folder(target_dir);
    const fs::path destination = folder / INSTALLER_NAME;
    // Opened (emptied) before the request, so that it is removed on every way
    // out but the final rename, a refused request included: a partial file
    // left by an earlier download never outlives a failed one.
    kestrin::AtomicFile part(destination,
                             {.temp = kestrin::AtomicFile::TempName::fixed(INSTALLER_PART_NAME)});
    Response response = _request(installer_url, options.installer_timeout, options);

    kestrin::Sha256 digest;
    std::vector<char> block(INSTALLER_BLOCK);
    std::uint64_t total = 0;
    while (std::size_t n = response.read(block.data(), block.size())) {
        // Counted before the block is written, so the part file never grows beyond MAX_INSTALLER.
        // An installer of exactly that size passes; one more byte is refused.
        total += n;
        if (total > MAX_INSTALLER)
            throw UpdateError("Installer exceeds 1 GiB safety limit.");
        digest.update(block.data(), n);
        part.write(block.data(), n);
    }
    response.close();
    // Must stay ahead of commit(): the installer gets its final name only after the whole body has
    // matched, and a throw here leaves `part` uncommitted.
    if (digest.hex_digest() != expected)
        throw UpdateError("Installer hash does not match the update manifest.");
    part.commit();
    return destination;
}

}  // namespace kestrin::update_manager
