#pragma once
// Digest tests of many stored copies, computed side by side but settled in
// manifest order, so the failure reported is the one that testing each record
// in turn would have met first.
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::backup_center::detail {

struct DigestCheck {
    std::filesystem::path file;
    std::string expected_sha256;
    std::string mismatch_message;
    // A later test of the same record that already failed; it counts only when
    // the digest matches.
    std::exception_ptr later_failure;
};

// Throws the first failure in order: a file that cannot be read, a digest that
// differs, a record's later failure; and when all pass, `final_failure` (the
// failure of the record after the last check), if any.
void settle_digest_checks(const std::vector<DigestCheck> &checks, std::exception_ptr final_failure);

}  // namespace kestrin::backup_center::detail
