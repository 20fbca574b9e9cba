#pragma once
// Answers alerts, panels and the share picker from a script file, for the
// end-to-end tests only. Off unless LIRANO_TEST_DIALOG_SCRIPT names a file;
// nothing is ever shown while it is on.
//
// The script is a JSON array of steps, re-read at every dialog so a test can
// append steps while the program runs. Each dialog takes the first unused
// step of its kind whose "match" (optional) occurs in one of its texts:
//   {"kind": "alert", "match": "…", "button": 0}          button by index (0 is the first)
//   {"kind": "alert", "buttonTitle": "保存并退出"}          or by title; "text" fills the field
//   {"kind": "save", "directory": "/tmp/out"}              the suggested name in that folder
//   {"kind": "save", "path": "/tmp/out/a.wav"}             or the name the user typed; as with the
//                                                          chooser, an existing file of exactly that
//                                                          name counts as confirmed for replacing, a
//                                                          name that gets its extension added does not
//   {"kind": "folder", "path": "/tmp/store"}
//   {"kind": "open", "paths": ["/tmp/a.txt"]}
//   {"kind": "share", "action": "reveal"}                  "reveal", "open-with" or "close"
//   any step: "cancel": true answers as the user cancelling; "delay": seconds waits first;
//   "repeat": true keeps the step for every later match.
// A dialog with no matching step is cancelled. When LIRANO_TEST_DIALOG_LOG
// names a file, every dialog is appended to it as one JSON line (its kind,
// texts and the answer given; for a save panel also the folder it opened in,
// "directory", and "replaceConfirmed"), so tests can check what the user
// was asked.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/Json.h"

namespace lirano::gtk {

class DialogAutomation {
public:
    DialogAutomation(std::filesystem::path script, std::optional<std::filesystem::path> transcript);
    // The automation the environment asks for; nothing when it is off.
    static std::unique_ptr<DialogAutomation> fromEnvironment();

    // The step answering a dialog of `kind` whose texts are `texts`, or
    // nothing when none matches (the dialog then counts as cancelled).
    std::optional<Json> take(const std::string& kind, const std::vector<std::string>& texts);
    // Appends one line to the transcript.
    void record(Json entry);
    // Runs `answer` after the step's delay on the main loop (at once without one).
    static void later(const Json& step, std::function<void()> answer);

    // Exposed for tests: which step of `steps` answers, given those already used.
    static std::optional<std::size_t> choose(const Json& steps, const std::set<std::size_t>& used,
                                             const std::string& kind, const std::vector<std::string>& texts);

private:
    std::filesystem::path script_;
    std::optional<std::filesystem::path> transcript_;
    std::mutex mutex_;
    std::set<std::size_t> used_;
};

}  // namespace lirano::gtk
