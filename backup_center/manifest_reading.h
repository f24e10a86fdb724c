#pragma once
// Reading a backup's manifest for verification and restore: the identity
// tests and the shape that the rest of the engine relies on.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace kestrin::backup_center::detail {

// The parsed manifest; fails with the file's error or the JSON reader's text.
nlohmann::ordered_json read_manifest(const std::filesystem::path &file);

bool is_version_one(const nlohmann::ordered_json &manifest);
bool has_id(const nlohmann::ordered_json &manifest, const std::string &id);

// Fails unless the manifest is a JSON object.
void require_object(const nlohmann::ordered_json &manifest);
// Fails unless `files` is an array of objects, each with a text `path`, a
// whole, non-negative `size` and a text `sha256`.
void require_file_records(const nlohmann::ordered_json &manifest);

const std::string &record_path(const nlohmann::ordered_json &record);
std::uint64_t record_size(const nlohmann::ordered_json &record);
const std::string &record_sha256(const nlohmann::ordered_json &record);

}  // namespace kestrin::backup_center::detail
