#pragma once
// SHA-256 over data that arrives in pieces (a download, a file read in
// blocks), through OpenSSL's EVP interface. Failures are std::runtime_error.
#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kestrin {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(const void *data, std::size_t size);
    // The digest of everything added, as 64 lower-case hexadecimal digits.
    // Ends the digest: call it once.
    std::string hex_digest();

private:
    evp_md_ctx_st *ctx_;
};

// The digest of one whole text, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace kestrin
