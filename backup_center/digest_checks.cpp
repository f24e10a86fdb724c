/*
 * Hashes the listed files in parallel, keeps one outcome per index, and rethrows the
 * lowest-indexed failure on the calling thread.
 */
#include "backup_center/digest_checks.h"

#include "backup_center/file_digest.h"
#include "backup_center/ordered_parallel.h"

#include <stdexcept>

namespace kestrin::backup_center::detail {

void settle_digest_checks(const std::vector<DigestCheck> &checks, std::exception_ptr final_failure) {
    // Each job writes just the slot of its own index, so the vector needs no lock.
    std::vector<std::exception_ptr> outcomes(checks.size());
    run_in_order(checks.size(), [&](std::size_t i) {
        const DigestCheck &check = checks[i];
        try {
            if (digest_file(check.file).sha256 != check.expected_sha256)
                outcomes[i] = std::make_exception_ptr(std::runtime_error(check.mismatch_message));
        } catch (...) {
            outcomes[i] = std::current_exception();
        }
        if (!outcomes[i])
            outcomes[i] = check.later_failure;
        // False keeps higher indices from being started. Their slots may stay null, but the loop
        // below meets the lower failure first.
        return !outcomes[i];
    });
    for (const std::exception_ptr &outcome : outcomes)
        if (outcome)
            std::rethrow_exception(outcome);
    if (final_failure)
        std::rethrow_exception(final_failure);
}

}  // namespace kestrin::backup_center::detail
