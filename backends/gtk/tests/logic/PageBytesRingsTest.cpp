// The shared rings web processes copy large Uint8Arrays into: a web process
// may write a ring's bytes but never resize it, and the UI process copies
// only ranges that lie inside a ring it made, and only so much a message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "PageBytesRings.h"

namespace lirano::gtk {
namespace {

constexpr std::uint64_t kSize = 1 << 16;

TEST(PageBytesRings, AWebProcessWritesTheBytesButCannotResizeTheRing) {
    PageBytesRings rings;
    auto made = rings.make(kSize);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size, kSize);
    // As the web process maps it.
    void* base = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, made->fd, 0);
    ASSERT_NE(base, MAP_FAILED);
    std::memcpy(static_cast<char*>(base) + 100, "bytes", 5);
    EXPECT_EQ(rings.copy(made->id, 100, 5), (std::vector<std::uint8_t>{'b', 'y', 't', 'e', 's'}));
    for (const off_t size : {off_t{0}, off_t{10}, off_t{kSize * 2}}) {
        errno = 0;
        EXPECT_NE(::ftruncate(made->fd, size), 0) << size;
        EXPECT_EQ(errno, EPERM) << size;
    }
    EXPECT_NE(::fcntl(made->fd, F_ADD_SEALS, F_SEAL_WRITE), 0) << "the seals themselves are sealed";
    ::munmap(base, kSize);
    ::close(made->fd);
}

TEST(PageBytesRings, OnlyRangesInsideAKnownRingAreCopied) {
    PageBytesRings rings;
    auto made = rings.make(kSize);
    ASSERT_TRUE(made);
    ::close(made->fd);
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        std::uint32_t id;
        std::uint64_t offset, length;
        bool copied;
    } const cases[] = {
        {"the whole ring", made->id, 0, kSize, true},
        {"the last byte", made->id, kSize - 1, 1, true},
        {"nothing at the end", made->id, kSize, 0, true},
        {"one byte past the end", made->id, kSize - 1, 2, false},
        {"an offset past the end", made->id, kSize + 1, 0, false},
        {"a length that wraps around", made->id, 16, most - 8, false},
        {"an offset that wraps around", made->id, most, 2, false},
        {"an unknown ring", made->id + 1, 0, 1, false},
        {"ring 0", 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        const auto bytes = rings.copy(c.id, c.offset, c.length);
        EXPECT_EQ(bytes.has_value(), c.copied) << c.label;
        if (bytes) {
            EXPECT_EQ(bytes->size(), c.length) << c.label;
        }
    }
}

// One message may name the same range again and again; what it may copy in
// all is bounded, and a refused range costs none of that.
TEST(PageBytesRings, AMessageCopiesAtMostItsBudget) {
    PageBytesRings rings;
    auto made = rings.make(kSize);
    ASSERT_TRUE(made);
    ::close(made->fd);
    PageBytesRings::Reader reader(rings, 100);
    EXPECT_TRUE(reader.copy(made->id, 0, 60));
    EXPECT_FALSE(reader.copy(made->id, kSize, 10)) << "outside the ring";
    EXPECT_FALSE(reader.copy(made->id + 1, 0, 10)) << "an unknown ring";
    EXPECT_TRUE(reader.copy(made->id, 0, 40));
    EXPECT_FALSE(reader.copy(made->id, 0, 1)) << "the budget is spent";
    EXPECT_TRUE(reader.copy(made->id, 0, 0));
}

TEST(PageBytesRings, AViewMakesAtMostItsShareOfRings) {
    PageBytesRings rings;
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < PageBytesRings::kMostRings; ++i) {
        auto made = rings.make(kSize);
        ASSERT_TRUE(made) << i;
        ids.push_back(made->id);
        ::close(made->fd);
    }
    EXPECT_FALSE(rings.make(kSize));
    EXPECT_EQ(rings.count(), PageBytesRings::kMostRings);
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE(ids[i], ids[i - 1]);
    EXPECT_FALSE(PageBytesRings().make(0)) << "an empty ring";
    // A released ring (its web process ended) reads nothing any more and
    // makes room for the next process's; ids are never given twice.
    rings.release(ids[1]);
    EXPECT_EQ(rings.count(), PageBytesRings::kMostRings - 1);
    EXPECT_FALSE(rings.copy(ids[1], 0, 1));
    EXPECT_TRUE(rings.copy(ids[0], 0, 1));
    auto next = rings.make(kSize);
    ASSERT_TRUE(next);
    ::close(next->fd);
    for (const auto id : ids)
        EXPECT_NE(next->id, id);
    rings.release(12345);  // unknown: nothing happens
    EXPECT_EQ(rings.count(), PageBytesRings::kMostRings);
}

}  // namespace
}  // namespace lirano::gtk
