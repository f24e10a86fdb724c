#include "backup_center/file_digest.h"

#include "backup_center/backup_center.h"
#include "backup_center/file_errors.h"
#include "backup_center/file_io.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace backup_center {
namespace detail {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

[[noreturn]] void digest_failed() {
    throw std::runtime_error("SHA-256 is not available from OpenSSL");
}

std::string hex_text(const unsigned char *bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

FileDigest digest_file(const fs::path &path, AccessTime access) {
    FileHandle file = open_regular_file(path, access);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        digest_failed();
    std::unique_ptr<unsigned char[]> block(new unsigned char[DIGEST_BLOCK]);
    FileDigest result;
    for (;;) {
        ssize_t n = ::read(file.get(), block.get(), DIGEST_BLOCK);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_file_error(errno, path);
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.get(), static_cast<std::size_t>(n)) != 1)
            digest_failed();
        result.size += static_cast<std::uint64_t>(n);
    }
    file.close(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        digest_failed();
    result.sha256 = hex_text(digest, length);
    return result;
}

}  // namespace detail

std::string sha256(const fs::path &path) {
    return detail::with_plain_errors([&] { return detail::digest_file(path).sha256; });
}

}  // namespace backup_center
