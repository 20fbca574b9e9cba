#pragma once
// Dialogs answered from a script file, for the end-to-end tests only
// (LIRANO_TEST_DIALOG_SCRIPT); nothing is ever shown while it is on.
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
// A dialog with no matching step is cancelled. When a transcript file is
// given (LIRANO_TEST_DIALOG_LOG), every dialog is appended to it as one JSON
// line (its kind, texts and the answer given; for a save panel also the
// folder it opened in, "directory", and "replaceConfirmed"), and so is every
// menu bar and about panel, so tests can check what the user was asked and
// shown.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DialogAutomation.h"
#include "support/Json.h"

namespace lirano::gtk {

class ScriptedDialogs final : public DialogAutomation {
public:
    ScriptedDialogs(std::filesystem::path script, std::optional<std::filesystem::path> transcript);

    void alert(const AlertSpec& spec, std::function<void(AlertResponse)> completion) override;
    void chooseFolder(const FolderPanelSpec& spec,
                      std::function<void(std::optional<std::filesystem::path>)> completion) override;
    void save(const SavePanelSpec& spec, const std::filesystem::path& folder,
              std::function<void(std::optional<SaveDestination>)> completion) override;
    void open(const OpenPanelSpec& spec,
              std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) override;
    void share(const std::vector<std::filesystem::path>& items, std::function<void()> reveal) override;
    void about(const AboutPanelOptions& options) override;
    void menusInstalled(const MenuModel& model) override;

    // Which step of `steps` answers, given those already used (exposed for tests).
    static std::optional<std::size_t> choose(const Json& steps, const std::set<std::size_t>& used,
                                             const std::string& kind, const std::vector<std::string>& texts);

private:
    // The step answering a dialog of `kind` whose texts are `texts`, or
    // nothing when none matches (the dialog then counts as cancelled).
    std::optional<Json> take(const std::string& kind, const std::vector<std::string>& texts);
    // Appends one line to the transcript.
    void record(Json entry);
    // Runs `answer` after the step's delay on the main loop (at once without one).
    static void later(const Json& step, std::function<void()> answer);

    std::filesystem::path script_;
    std::optional<std::filesystem::path> transcript_;
    std::mutex mutex_;
    std::set<std::size_t> used_;
};

}  // namespace lirano::gtk
