#pragma once
// The record of what Kestrin published, per server and remote folder:
// `publish_index.json` in the settings folder, written through a temporary
// file. An unreadable file is set aside as `publish_index.json.bad`, never
// overwritten unread, and the comparison goes on by the listings.
#include "publish/site_compare.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrin::publish {

// One remote folder that was published to, on one server.
struct PublishTarget {
    std::string host;
    std::uint16_t port = 21;
    std::string remote_folder;
    bool operator<(const PublishTarget &o) const {
        return std::tie(host, port, remote_folder) < std::tie(o.host, o.port, o.remote_folder);
    }
    bool operator==(const PublishTarget &) const = default;
};

// Path (relative, "/"-separated) to what was published there.
using PublishedFiles = std::map<std::string, PublishedFile>;

struct PublishIndex {
    std::map<PublishTarget, PublishedFiles> targets;
    bool operator==(const PublishIndex &) const = default;
};

inline constexpr const char *UNREADABLE_PUBLISH_INDEX =
    "The publish record could not be read and was kept as publish_index.json.bad; comparing by the listings.";

struct PublishIndexReading {
    PublishIndex index;
    // UNREADABLE_PUBLISH_INDEX when the file was set aside.
    std::optional<std::string> problem;
};

// A missing file gives an empty record. A file that is not the record's
// JSON is renamed to "{file}.bad" (replacing an older one) and gives an
// empty record with the log line.
PublishIndexReading read_publish_index(const std::filesystem::path &file);

std::string publish_index_text(const PublishIndex &index);

// Throws FileError.
void write_publish_index(const std::filesystem::path &file, const PublishIndex &index);

}  // namespace kestrin::publish
