#pragma once
// The expected size of a selected local item, added up before an upload.
#include <cstdint>
#include <filesystem>

namespace kestrin {

// A file (links followed): its size. Otherwise the sum of the sizes of
// everything below the path that is not a folder: links to files count at
// their target's size, a link whose target is gone counts 0, links to
// folders are not entered, unreadable folders are passed over. A selected
// link to a folder is itself walked. Never fails.
std::uint64_t _local_total_size(const std::filesystem::path &path);

}  // namespace kestrin
