#pragma once
// The most one message on each page channel may bring, as the page sent it,
// before the shell reads it: several times what the channel's largest sound
// message needs, so a page can never make the shell allocate without bound
// for one message. A larger body is answered with the channel's refusal.
#include <cstddef>

namespace lirano::channelbudget {

inline constexpr std::size_t interfaceLocale = 4096;   // a language code
inline constexpr std::size_t capture = 16384;          // an operation, an id and an offset
inline constexpr std::size_t uninstall = 16384;        // four choices
inline constexpr std::size_t save = 1048576;           // a 256 KiB chunk or its 512 KiB of base64, and its members
inline constexpr std::size_t songbook = 131072;        // a 32 KiB notice, an address, a name and a digest

}  // namespace lirano::channelbudget
