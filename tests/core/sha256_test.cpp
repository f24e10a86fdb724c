/*
 * Checks SHA-256 against known digests and against itself when the data arrives in pieces, and
 * checks how run_worker reports exceptions that leave its callable.
 */
#include "core/run_thread.h"
#include "core/sha256.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace kestrin {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += static_cast<char>(i * 7);
    Sha256 digest;
    // Uneven pieces, an empty one among them.
    std::size_t at = 0;
    // 1 + 0 + 63 fills one 64-byte block exactly, 64 is a whole block and 65 leaves a byte over.
    // The last size is cut by std::min to the 95711 bytes that remain after the first 4289.
    for (std::size_t piece : {1, 0, 63, 64, 65, 4096, 1000000}) {
        const std::size_t n = std::min(piece, data.size() - at);
        digest.update(data.data() + at, n);
        at += n;
    }
    ASSERT_EQ(at, data.size());
    EXPECT_EQ(digest.hex_digest(), sha256_hex(data));
}

TEST(RunWorker, AnEscapingFailureGoesToStandardError) {
    testing::internal::CaptureStderr();
    run_worker([] { throw std::runtime_error("Disk full."); });
    // A thrown int has no what(), so a fixed text stands in for the message.
    run_worker([] { throw 42; });
    run_worker([] {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrin: worker failed: Disk full.\n"
              "kestrin: worker failed: unknown failure\n");
}

}  // namespace
}  // namespace kestrin
