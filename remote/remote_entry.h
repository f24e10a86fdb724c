#pragma once
#include "remote/remote_time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin::remote {

// One entry of a remote folder. Never named "." or "..".
struct RemoteEntry {
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;  // 0 where the listing gave none
    // Listed as a symbolic link (LIST's "l", MLSD's "OS.unix=slink" or
    // "OS.unix=symlink" type), which says nothing of what it leads to; such
    // an entry is not a folder, and its size is the link's own.
    bool is_link = false;
    // MLSD's "unique" fact: one object's name on the server, the same by
    // whichever path it is reached; empty when not given.
    std::string unique = {};
    // The permission bits (MLSD's "UNIX.mode" fact, or LIST's mode string);
    // none when the listing gave neither.
    std::optional<std::uint16_t> mode = {};
    // When it last changed (MLSD's "modify" fact, or LIST's date); unknown
    // when the listing gave neither.
    RemoteTime modified = {};

    bool operator==(const RemoteEntry &) const = default;
};

}  // namespace kestrin::remote
