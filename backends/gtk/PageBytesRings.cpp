/*
 * Makes sealed memory files, maps them read-only here and hands their descriptors to the caller,
 * keeping only the mapping. Ids count up from 1, so a new ring does not take over the id of a
 * released one. Reader puts a byte budget in front of copy.
 */
#include "PageBytesRings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lirano::gtk {

PageBytesRings::~PageBytesRings() {
    for (const auto& ring : rings_)
        ::munmap(const_cast<std::uint8_t*>(ring.data), ring.size);
}

std::optional<PageBytesRings::Made> PageBytesRings::make(std::uint64_t size) {
    if (rings_.size() >= kMostRings || size == 0)
        return std::nullopt;
    const int fd = ::memfd_create("lirano-page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return std::nullopt;
    void* data = MAP_FAILED;
    // The size is set before the seals, because F_SEAL_GROW would forbid it afterwards. Writing
    // stays unsealed, since the web process fills the ring.
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return std::nullopt;
    }
    const std::uint32_t id = next_++;
    rings_.push_back({id, static_cast<const std::uint8_t*>(data), size});
    return Made{id, size, fd};
}

void PageBytesRings::release(std::uint32_t id) {
    for (auto ring = rings_.begin(); ring != rings_.end(); ++ring)
        if (ring->id == id) {
            ::munmap(const_cast<std::uint8_t*>(ring->data), ring->size);
            rings_.erase(ring);
            return;
        }
}

std::optional<std::vector<std::uint8_t>> PageBytesRings::copy(std::uint32_t id, std::uint64_t offset,
                                                               std::uint64_t length) const {
    for (const auto& ring : rings_) {
        if (ring.id != id)
            continue;
        // Subtracting avoids a sum that could wrap: in a ring of 100 bytes, offset 90 with length
        // 20 is refused as 20 > 10, and so is a length near 2^64.
        if (offset > ring.size || length > ring.size - offset)
            return std::nullopt;
        return std::vector<std::uint8_t>(ring.data + offset, ring.data + offset + length);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> PageBytesRings::Reader::copy(std::uint32_t id, std::uint64_t offset,
                                                                       std::uint64_t length) {
    // With 40 bytes left, a range of 50 is refused and left_ stays 40.
    if (length > left_) {
        exceeded_ = true;
        return std::nullopt;
    }
    auto bytes = rings_.copy(id, offset, length);
    if (bytes) {
        left_ -= length;
        used_ = true;
    }
    return bytes;
}

}  // namespace lirano::gtk
