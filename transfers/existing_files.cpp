/*
 * Settles one file's action from the answer and both sides' sizes and times, touching neither
 * file.
 */
#include "transfers/existing_files.h"

namespace kestrin {

ExistsAction apply_answer(ExistsAnswer answer, const ExistsQuestion &question) {
    switch (answer) {
        case ExistsAnswer::replace:
            return ExistsAction::replace;
        case ExistsAnswer::skip:
            return ExistsAction::skip;
        case ExistsAnswer::continue_from:
            // A target of 400 bytes against 1000 continues; 1000 against 1000 replaces.
            return question.can_continue() ? ExistsAction::continue_from : ExistsAction::replace;
        case ExistsAnswer::replace_if_newer: {
            const FileFacts &old_file = question.existing, &new_file = question.incoming;
            // A download of unknown size arrives with 0 here, so a non-empty target is replaced
            // whatever the times.
            if (old_file.size != new_file.size)
                return ExistsAction::replace;
            // At equal sizes, an equal or unknown time counts as not newer and skips.
            const bool newer =
                old_file.modified && new_file.modified && *new_file.modified > *old_file.modified;
            return newer ? ExistsAction::replace : ExistsAction::skip;
        }
    }
    return ExistsAction::replace;
}

}  // namespace kestrin
