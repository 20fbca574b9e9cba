/*
 * Hashes bytes piece by piece in an OpenSSL context that each object owns alone. Copy assignment
 * and finalizeCopy both build on the copy constructor, which duplicates the running state; a
 * digest is taken from such a duplicate, so update can go on afterwards.
 */
#include "support/Sha256.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace lirano {

void Sha256::CtxDeleter::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    // ctx_ already owns the context, so it is freed when this throws.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
}

Sha256::Sha256(const Sha256& other) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()) != 1)
        throw std::runtime_error("SHA-256 state could not be copied");
}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other) {
        // The copy is made before ctx_ is replaced, so if copying throws, this object keeps its
        // state.
        Sha256 copy(other);
        ctx_ = std::move(copy.ctx_);
    }
    return *this;
}

// Moving hands over the context and leaves the source with none: it may then only be assigned to
// or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t length) {
    if (length > 0)
        EVP_DigestUpdate(ctx_.get(), data, length);
}

Sha256::Digest Sha256::finalizeCopy() const {
    Sha256 copy(*this);
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(copy.ctx_.get(), digest.data(), &size);
    return digest;
}

std::string Sha256::hexText(const Digest& digest) {
    static const char* hex = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High half first: 0xA7 becomes 'a', then '7'.
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    return text;
}

std::string Sha256::hexOf(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hexDigest();
}

bool isDigestText(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace lirano
