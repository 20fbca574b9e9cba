// OpenSSL's libcrypto for the program, loaded when it is first used rather
// than when the program starts: mapping and relocating it takes longer than
// anything else the program links beside GTK, and nothing before the launch
// screen's first frame hashes or draws random bytes. These definitions take
// the place of the few functions the shell calls (SHA-256 through EVP, and
// random bytes for identifiers). The tests and tools link libcrypto as usual.
// Without libcrypto each answers as OpenSSL does when it fails (0, no
// object), so the shell shows what is missing.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "LazyLibrary.h"

namespace {

constinit lirano::gtk::LazyLibrary libcrypto("libcrypto.so.3");

}  // namespace

#define LIRANO_CRYPTO_REAL(name, ...) LIRANO_LAZY_REAL(libcrypto, name, __VA_ARGS__)

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    LIRANO_CRYPTO_REAL(EVP_MD_CTX_new, nullptr);
    return real();
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    LIRANO_CRYPTO_REAL(EVP_MD_CTX_free);
    real(context);
}

int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
    LIRANO_CRYPTO_REAL(EVP_MD_CTX_copy_ex, 0);
    return real(out, in);
}

const EVP_MD* EVP_sha256(void) {
    LIRANO_CRYPTO_REAL(EVP_sha256, nullptr);
    return real();
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
    LIRANO_CRYPTO_REAL(EVP_DigestInit_ex, 0);
    return real(context, type, engine);
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t length) {
    LIRANO_CRYPTO_REAL(EVP_DigestUpdate, 0);
    return real(context, data, length);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* length) {
    LIRANO_CRYPTO_REAL(EVP_DigestFinal_ex, 0);
    return real(context, digest, length);
}

int RAND_bytes(unsigned char* buffer, int length) {
    LIRANO_CRYPTO_REAL(RAND_bytes, 0);
    return real(buffer, length);
}

}  // extern "C"
