#pragma once
// A long page text that is canonical base64 may reach the shell as the bytes
// it encodes, a JSON binary value (the web view saves decoding and encoding
// it again on the way). Only the save channel's chunk `data` is read as
// bytes; everywhere else the text is put back exactly as the page wrote it,
// so no other rule can tell the difference.
#include "platform/WebView.h"

namespace lirano {

// True when bytes stand where a rule reads a text.
bool holdsBytesForTexts(const ScriptMessage& message);
// Puts the base64 text back in place of every such value.
void restoreTextsFromBytes(ScriptMessage& message);

}  // namespace lirano
