// OpenSSL's libcrypto for the program, loaded when it is first used rather
// than when the program starts: mapping and relocating it takes longer than
// anything else the program links beside GTK, and nothing before the launch
// screen's first frame hashes or draws random bytes. These definitions take
// the place of the few functions the shell calls (SHA-256 through EVP, and
// random bytes for identifiers). The tests and tools link libcrypto as usual.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "LazyLibrary.h"

namespace {

constinit lirano::gtk::LazyLibrary libcrypto("libcrypto.so.3");

}  // namespace

#define LIRANO_CRYPTO_REAL(name) LIRANO_LAZY_REAL(libcrypto, name)

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    LIRANO_CRYPTO_REAL(EVP_MD_CTX_new);
    return real();
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    LIRANO_CRYPTO_REAL(EVP_MD_CTX_free);
    real(context);
}

int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
    LIRANO_CRYPTO_REAL(EVP_MD_CTX_copy_ex);
    return real(out, in);
}

const EVP_MD* EVP_sha256(void) {
    LIRANO_CRYPTO_REAL(EVP_sha256);
    return real();
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
    LIRANO_CRYPTO_REAL(EVP_DigestInit_ex);
    return real(context, type, engine);
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t length) {
    LIRANO_CRYPTO_REAL(EVP_DigestUpdate);
    return real(context, data, length);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* length) {
    LIRANO_CRYPTO_REAL(EVP_DigestFinal_ex);
    return real(context, digest, length);
}

int RAND_bytes(unsigned char* buffer, int length) {
    LIRANO_CRYPTO_REAL(RAND_bytes);
    return real(buffer, length);
}

}  // extern "C"
