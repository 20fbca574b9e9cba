// The program's libcurl is mapped by its first use, not at start; this
// binary is linked as the program is (LazyLibcurl.cpp first, libcurl left
// out), and runs the HTTP client's and the URL tests through it as well.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "support/Url.h"

namespace lirano {
namespace {

bool libcurlMapped() {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(LazyLibcurl, TheLibraryIsMappedByItsFirstUseOnly) {
    EXPECT_FALSE(libcurlMapped()) << "libcurl was mapped at start";
    const auto url = Url::parse("http://127.0.0.1:8123/a/b?c=1#d");
    ASSERT_TRUE(url);
    EXPECT_TRUE(libcurlMapped());
    EXPECT_EQ(url->host(), std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(url->port(), std::optional<int>(8123));
    EXPECT_EQ(url->resolve("../x")->text(), "http://127.0.0.1:8123/x");
}

}  // namespace
}  // namespace lirano
