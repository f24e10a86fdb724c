#pragma once
// What a transfer does with a target that exists already: the setting's
// policy, the question it may ask, and the answer applied to one file.
#include "transfers/queue_row.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrin {

// The setting "When a file exists".
enum class WhenExists { ask, replace, replace_if_newer_or_different_size, skip };

// One side of a file: its size and, when known, its modification time in
// seconds since 1970 (UTC where the side's clock gives UTC).
struct FileFacts {
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    bool operator==(const FileFacts &) const = default;
};

// The question about one file whose target exists.
struct ExistsQuestion {
    TransferDirection direction = TransferDirection::upload;
    std::string name;
    std::string folder;  // the target's folder, as the user knows it
    FileFacts existing;  // the target
    FileFacts incoming;  // the file that would replace it
    // "Continue from {size}" is offered only when the target is smaller.
    bool can_continue() const { return existing.size < incoming.size; }
};

enum class ExistsAnswer { replace, replace_if_newer, skip, continue_from };

struct ExistsDecision {
    ExistsAnswer answer = ExistsAnswer::skip;
    bool for_the_rest = false;  // "Do the same for the rest of this transfer"
};

// What happens to the one file.
enum class ExistsAction { replace, skip, continue_from };

// The answer applied to the file: "Replace if Newer" replaces when the
// sizes differ or the incoming file is newer (both times known), else skips;
// "Continue from" where the target is not smaller replaces.
ExistsAction apply_answer(ExistsAnswer answer, const ExistsQuestion &question);

// How a transfer step learns what to do with an existing target: the
// queue's, which applies the setting, asks where it says "Ask" and keeps a
// "Do the same" answer for the rest of the press. Empty means replace, the
// behaviour of transfers the program starts for a decision already made.
using WhenTargetExists = std::function<ExistsAction(const ExistsQuestion &)>;

// A file left as it is at its target: what() is the reason its row shows.
class FileSkipped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reason of a file skipped because its target exists.
inline constexpr const char *SKIPPED_EXISTING = "it already exists.";

}  // namespace kestrin
