// The program's libcurl and libcrypto are mapped by their first use, not at
// start; this binary is linked as the program is (LazyLibcurl.cpp and
// LazyLibcrypto.cpp first, the libraries left out), and runs the HTTP
// client's, the URL, digest and identifier tests through them as well.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "LazyLibrary.h"
#include "platform/curl/CurlHttpClient.h"
#include "support/Sha256.h"
#include "support/Url.h"
#include "support/Uuid.h"

namespace lirano {
namespace {

bool mapped(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Each test is a process of its own under ctest, so each sees a fresh start.
TEST(LazyLibcurl, TheLibraryIsMappedByItsFirstUseOnly) {
    EXPECT_FALSE(mapped("libcurl.so.4")) << "libcurl was mapped at start";
    const auto url = Url::parse("http://127.0.0.1:8123/a/b?c=1#d");
    ASSERT_TRUE(url);
    EXPECT_TRUE(mapped("libcurl.so.4"));
    EXPECT_EQ(url->host(), std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(url->port(), std::optional<int>(8123));
    EXPECT_EQ(url->resolve("../x")->text(), "http://127.0.0.1:8123/x");
}

TEST(LazyLibcrypto, TheLibraryIsMappedByItsFirstUseOnly) {
    EXPECT_FALSE(mapped("libcrypto.so.3")) << "libcrypto was mapped at start";
    Sha256 hash;
    EXPECT_TRUE(mapped("libcrypto.so.3"));
    hash.update("ab");
    const Sha256 copy(hash);
    hash.update("c");
    EXPECT_EQ(hash.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(copy.hexDigest(), Sha256::hexOf("ab"));
    EXPECT_TRUE(parseUuid(randomUuid()));
}

// Run with files named libcurl.so.4 and libcrypto.so.3 that are no
// libraries first in the search path (elsewhere these tests skip): the
// program is told which library is missing, and what needs one fails as
// the library does when it fails, instead of ending the program.
std::string told;

TEST(MissingLibraries, WhatNeedsThemFailsAndTheProgramIsToldWhichIsMissing) {
    if (!std::getenv("LIRANO_EXPECT_MISSING_LIBRARIES"))
        GTEST_SKIP() << "run by LazyLibraries/MissingLibraries";
    gtk::setMissingLibraryHandler([](const char* soname) { told += soname; });
    EXPECT_FALSE(Url::parse("http://127.0.0.1:8123/a"));
    EXPECT_EQ(told, "libcurl.so.4") << "told once, of the first";
    CurlHttpClient http;
    HttpRequest request;
    request.url = "http://127.0.0.1:9/";
    EXPECT_FALSE(http.perform(request));
    EXPECT_THROW(Sha256(), std::runtime_error);
    EXPECT_TRUE(parseUuid(randomUuid())) << "identifiers come from the kernel's generator then";
    EXPECT_EQ(told, "libcurl.so.4");
}

TEST(MissingLibraries, AHandlerSetAfterTheFailureIsToldAtOnce) {
    if (!std::getenv("LIRANO_EXPECT_MISSING_LIBRARIES"))
        GTEST_SKIP() << "run by LazyLibraries/MissingLibraries";
    EXPECT_THROW(Sha256(), std::runtime_error);
    gtk::setMissingLibraryHandler([](const char* soname) { told += soname; });
    EXPECT_EQ(told, "libcrypto.so.3");
}

}  // namespace
}  // namespace lirano
