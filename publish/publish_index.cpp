/*
 * Converts the publish record between its JSON file and a PublishIndex. Reading is strict: the
 * small accessors throw Unreadable for a missing key or a wrong type, index_from() lets it pass,
 * and read_publish_index() catches it and sets the whole file aside, so no half-read record comes
 * back. Writing goes through publish_index_text() with the same keys the reader asks for.
 */
#include "publish/publish_index.h"

#include "core/atomic_file.h"
#include "core/json_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::publish {
namespace {

using Precision = remote::RemoteTime::Precision;

// Indexed by the Precision value in both directions, so the order must match the enum's; moving an
// entry would also change what files already written mean.
constexpr const char *PRECISIONS[] = {"none", "day", "minute", "second"};

struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const ordered_json &member(const ordered_json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end())
        throw Unreadable(key);
    return *it;
}

std::string text_of(const ordered_json &object, const char *key) {
    const ordered_json &v = member(object, key);
    if (!v.is_string())
        throw Unreadable(key);
    return v.get<std::string>();
}

std::uint64_t count_of(const ordered_json &object, const char *key) {
    const ordered_json &v = member(object, key);
    // A negative number or a fraction such as 12.5 is not unsigned to the JSON library, so it is
    // refused here and not converted.
    if (!v.is_number_unsigned())
        throw Unreadable(key);
    return v.get<std::uint64_t>();
}

std::int64_t time_of(const ordered_json &object, const char *key) {
    const ordered_json &v = member(object, key);
    // Negative numbers pass here, unlike in count_of(): file times before 1970 count below zero.
    if (!v.is_number_integer())
        throw Unreadable(key);
    return v.get<std::int64_t>();
}

Precision precision_of(const ordered_json &object) {
    const std::string name = text_of(object, "remote_precision");
    // "minute" matches at 2 and becomes the Precision of value 2. A name not in the list makes the
    // whole file unreadable.
    for (std::size_t i = 0; i < std::size(PRECISIONS); ++i)
        if (name == PRECISIONS[i])
            return static_cast<Precision>(i);
    throw Unreadable("remote_precision");
}

PublishIndex index_from(const ordered_json &root) {
    if (!root.is_object())
        throw Unreadable("not an object");
    const ordered_json &targets = member(root, "targets");
    if (!targets.is_array())
        throw Unreadable("targets");
    PublishIndex index;
    for (const ordered_json &t : targets) {
        if (!t.is_object())
            throw Unreadable("target");
        const std::uint64_t port = count_of(t, "port");
        // Checked before the cast to 16 bits, where 65557 would silently become 21.
        if (port == 0 || port > 65535)
            throw Unreadable("port");
        PublishTarget target{text_of(t, "host"), static_cast<std::uint16_t>(port),
                             text_of(t, "remote_folder")};
        const ordered_json &files = member(t, "files");
        if (!files.is_array())
            throw Unreadable("files");
        // Creates the target even when it has no files. A target listed twice is merged into one,
        // and a path listed twice keeps the last entry.
        PublishedFiles &published = index.targets[target];
        for (const ordered_json &f : files) {
            if (!f.is_object())
                throw Unreadable("file");
            PublishedFile file;
            file.local = {count_of(f, "size"), time_of(f, "local_modified")};
            file.remote.size = count_of(f, "remote_size");
            file.remote.modified.precision = precision_of(f);
            file.remote.modified.seconds = time_of(f, "remote_modified");
            // The one optional key: publish_index_text() leaves it out when the text is empty.
            if (const auto it = f.find("remote_time_text"); it != f.end()) {
                if (!it->is_string())
                    throw Unreadable("remote_time_text");
                file.remote.modified.text = it->get<std::string>();
            }
            published[text_of(f, "path")] = std::move(file);
        }
    }
    return index;
}

}  // namespace

PublishIndexReading read_publish_index(const fs::path &file) {
    PublishIndexReading reading;
    const JsonFileReading read = read_json_file(file);
    // Having no file is the normal state before a first publish, so no problem is reported.
    if (read.missing)
        return reading;
    try {
        if (!read.value)
            throw Unreadable("not JSON");
        reading.index = index_from(*read.value);
    } catch (const Unreadable &) {
        // Kept for the user to look at; the next publish starts a new record.
        fs::path bad = file;
        bad += ".bad";
        // A file that cannot be set aside must not pass for an empty record, since the next write
        // would replace it; so this throws.
        if (std::rename(file.c_str(), bad.c_str()) != 0)
            throw FileError(errno, file);
        reading.index = {};
        reading.problem = UNREADABLE_PUBLISH_INDEX;
    }
    return reading;
}

std::string publish_index_text(const PublishIndex &index) {
    ordered_json targets = ordered_json::array();
    for (const auto &[target, files] : index.targets) {
        ordered_json list = ordered_json::array();
        for (const auto &[path, f] : files) {
            ordered_json entry = {
                {"path", path},
                {"size", f.local.size},
                {"local_modified", f.local.modified},
                {"remote_size", f.remote.size},
                {"remote_modified", f.remote.modified.seconds},
                {"remote_precision", PRECISIONS[static_cast<int>(f.remote.modified.precision)]}};
            if (!f.remote.modified.text.empty())
                entry["remote_time_text"] = f.remote.modified.text;
            list.push_back(std::move(entry));
        }
        targets.push_back({{"host", target.host},
                           {"port", target.port},
                           {"remote_folder", target.remote_folder},
                           {"files", list}});
    }
    return json_file_text({{"targets", targets}});
}

void write_publish_index(const fs::path &file, const PublishIndex &index) {
    write_file_atomically(file, publish_index_text(index));
}

}  // namespace kestrin::publish
