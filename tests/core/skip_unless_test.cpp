// The one way a test skips when this machine lacks what it needs: in CI the
// skip is a failure, so a run without real servers cannot pass silently.
#include "fixtures/skip_unless.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>

namespace kestrin {
namespace {

void needs_a_missing_server() {
    KESTRIN_SKIP_UNLESS_AVAILABLE(std::string("vsftpd is not installed."));
}

void needs_what_is_there() {
    KESTRIN_SKIP_UNLESS_AVAILABLE(std::string());
}

TEST(SkipUnlessAvailable, InCiAMissingNeedFailsTheTestWithItsReason) {
    for (const char *ci : {"true", "1"}) {
        setenv("CI", ci, 1);
        EXPECT_FATAL_FAILURE(needs_a_missing_server(), "vsftpd is not installed.");
    }
    needs_what_is_there();
    EXPECT_FALSE(::testing::Test::IsSkipped());
    setenv("CI", "false", 1);
    EXPECT_FALSE(test::running_in_ci());
    unsetenv("CI");
    EXPECT_FALSE(test::running_in_ci());
}

}  // namespace
}  // namespace kestrin
