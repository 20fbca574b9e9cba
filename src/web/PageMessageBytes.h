#pragma once
// A long page text that is canonical base64 may reach the shell as the bytes
// it encodes, a JSON binary value (the web view saves decoding and encoding
// it again on the way), and so may a Uint8Array, a binary value of subtype
// kTypedArrayBytes. Only the save channel's chunk `data` is read as bytes;
// everywhere else a text is put back exactly as the page wrote it and a
// Uint8Array as a dictionary that no rule can tell from the object
// JSON.stringify makes of it (no rule names an index), holding its first
// index only: the bytes are never spread into a member each.
#include <cstdint>

#include "platform/WebView.h"

namespace lirano {

inline constexpr std::uint64_t kTypedArrayBytes = 1;

// True when bytes stand where a rule reads a text.
bool holdsBytesForTexts(const ScriptMessage& message);
// Puts the base64 text, or the Uint8Array's stand-in dictionary, back in
// place of every such value.
void restoreTextsFromBytes(ScriptMessage& message);

}  // namespace lirano
