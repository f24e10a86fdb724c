/*
 * Parses a manifest into JSON, tests its identity and the shape of its file list, and reads single
 * fields out of a record. Unreadable files, refused JSON and wrong shapes throw, while the two
 * identity tests answer false and leave the wording to the caller. The record accessors test
 * nothing themselves and rely on require_file_records having passed.
 */
#include "backup_center/manifest_reading.h"

#include "core/json_file.h"
#include "backup_center/file_io.h"

#include <stdexcept>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::backup_center::detail {

namespace {

[[noreturn]] void malformed(const std::string &what) {
    throw std::runtime_error("Backup manifest is malformed: " + what);
}

// Messages count from one: index 0 is "file record 1".
std::string record_name(std::size_t index) {
    return "file record " + std::to_string(index + 1);
}

}  // namespace

ordered_json read_manifest(const fs::path &file) {
    using Kind = kestrin::JsonRefusal::Kind;
    std::string text = read_file_text(file);
    kestrin::JsonRefusal why;
    if (std::optional<ordered_json> manifest = kestrin::parse_json_file_text(text, &why))
        return std::move(*manifest);
    std::string reason;
    switch (why.kind) {
        case Kind::byte_order_mark:
            reason = "it starts with a byte-order mark";
            break;
        case Kind::invalid_utf8:
            reason = "it is not valid UTF-8 (byte " + std::to_string(why.offset) + ")";
            break;
        case Kind::too_deep:
            reason = "it nests too deeply";
            break;
        case Kind::not_json:
            reason = why.parser_message;
            break;
    }
    throw std::runtime_error("Cannot read the backup manifest " + file.string() + ": " + reason);
}

bool is_version_one(const ordered_json &manifest) {
    auto version = manifest.find("version");
    // Compared by numeric value: 1 and 1.0 pass, while the text "1" and true fail is_number.
    return version != manifest.end() && version->is_number() && *version == 1;
}

bool has_id(const ordered_json &manifest, const std::string &id) {
    auto value = manifest.find("id");
    return value != manifest.end() && value->is_string() && value->get_ref<const std::string &>() == id;
}

void require_object(const ordered_json &manifest) {
    if (!manifest.is_object())
        malformed("it is not a JSON object");
}

// Stops at the first wrong record; an empty list passes. Path and digest are tested only for being
// text, so what they contain is left to the caller.
void require_file_records(const ordered_json &manifest) {
    auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array())
        malformed("it has no \"files\" list");
    for (std::size_t i = 0; i < files->size(); ++i) {
        const ordered_json &record = (*files)[i];
        if (!record.is_object())
            malformed(record_name(i) + " is not an object");
        auto path = record.find("path");
        if (path == record.end() || !path->is_string())
            malformed(record_name(i) + " has no text \"path\"");
        auto size = record.find("size");
        // The signed branch takes in integers not stored as unsigned, provided they are not
        // negative. So 5 passes, -1 fails by its sign, and 5.0 fails because it is a
        // floating-point value.
        if (size == record.end() ||
            !(size->is_number_unsigned() || (size->is_number_integer() && size->get<std::int64_t>() >= 0)))
            malformed(record_name(i) + " has no whole, non-negative \"size\"");
        auto digest = record.find("sha256");
        if (digest == record.end() || !digest->is_string())
            malformed(record_name(i) + " has no text \"sha256\"");
    }
}

const std::string &record_path(const ordered_json &record) {
    // The reference points into the record and is valid only while that record lives unchanged.
    return record.at("path").get_ref<const std::string &>();
}

std::uint64_t record_size(const ordered_json &record) {
    // The conversion does not check the range: without the earlier shape test, -1 would come out
    // as 18446744073709551615.
    return record.at("size").get<std::uint64_t>();
}

const std::string &record_sha256(const ordered_json &record) {
    return record.at("sha256").get_ref<const std::string &>();
}

}  // namespace kestrin::backup_center::detail
