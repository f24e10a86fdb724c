/*
 * Feeds bytes to an OpenSSL digest context and writes the result as hexadecimal text. The
 * constructor starts the context, update adds data in order and hex_digest finishes it; sha256_hex
 * runs that sequence for one string.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kestrin {

namespace {

[[noreturn]] void digest_failed() {
    throw std::runtime_error("SHA-256 is not available from OpenSSL");
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here; freeing
        // null does nothing.
        EVP_MD_CTX_free(ctx_);
        digest_failed();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void *data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_, data, size) != 1)
        digest_failed();
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1)
        digest_failed();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High four bits first: byte 0x4F gives "4f".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

std::string sha256_hex(std::string_view data) {
    Sha256 digest;
    digest.update(data.data(), data.size());
    return digest.hex_digest();
}

}  // namespace kestrin
