#pragma once
// Streaming SHA-256 through OpenSSL EVP. The digest text is 64 lowercase
// hexadecimal characters, two per byte, everywhere in the system.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace lirano {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(const void* data, std::size_t length);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Finalises a copy, so the running state can go on being updated.
    Digest finalizeCopy() const;
    std::string hexDigest() const { return hexText(finalizeCopy()); }

    static std::string hexText(const Digest& digest);
    static std::string hexOf(std::string_view bytes);

private:
    struct CtxDeleter {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx_;
};

// True for exactly 64 characters of [0-9a-f].
bool isDigestText(std::string_view text);

}  // namespace lirano
