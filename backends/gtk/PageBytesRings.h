#pragma once
// The shared memory a view's web processes copy large Uint8Arrays into (the
// ring protocol is in BridgeProtocol.h). The UI process makes each ring,
// seals it against resizing, so a web process can change its bytes but never
// make a read here fault, and only ever copies out of its read-only mapping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lirano::gtk {

class PageBytesRings {
public:
    static constexpr std::size_t kMostRings = 4;

    struct Made {
        std::uint32_t id;
        std::uint64_t size;
        int fd;  // the caller's to hand over and close
    };

    PageBytesRings() = default;
    ~PageBytesRings();
    PageBytesRings(const PageBytesRings&) = delete;
    PageBytesRings& operator=(const PageBytesRings&) = delete;

    // A new ring of `size` bytes; nothing when this view has kMostRings
    // already or the system refused the memory.
    std::optional<Made> make(std::uint64_t size);
    // A copy of `length` bytes at `offset` of ring `id`; nothing when the
    // ring is unknown or the range leaves it.
    std::optional<std::vector<std::uint8_t>> copy(std::uint32_t id, std::uint64_t offset, std::uint64_t length) const;
    std::size_t count() const { return rings_.size(); }
    // Unmaps ring `id`: its web process has ended.
    void release(std::uint32_t id);

    // Reads one message's ranges: at most `budget` bytes in all, so a small
    // message naming one range many times cannot make the UI process copy
    // without end (a sound extension names each slot once a message).
    class Reader {
    public:
        Reader(const PageBytesRings& rings, std::uint64_t budget) : rings_(rings), left_(budget) {}
        std::optional<std::vector<std::uint8_t>> copy(std::uint32_t id, std::uint64_t offset, std::uint64_t length);
        // A range was refused for the budget, not for leaving the rings.
        bool exceeded() const { return exceeded_; }
        bool used() const { return used_; }

    private:
        const PageBytesRings& rings_;
        std::uint64_t left_;
        bool exceeded_ = false;
        bool used_ = false;
    };

private:
    struct Mapping {
        std::uint32_t id;
        const std::uint8_t* data;
        std::uint64_t size;
    };
    std::vector<Mapping> rings_;
    std::uint32_t next_ = 1;
};

}  // namespace lirano::gtk
