#pragma once
#include <cstdint>
#include <string>

namespace kestrin::remote {

// One entry of a remote folder. Never named "." or "..".
struct RemoteEntry {
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;  // 0 where the listing gave none

    bool operator==(const RemoteEntry &) const = default;
};

}  // namespace kestrin::remote
