/*
 * Answers dialog requests from a JSON script instead of a user. A request takes the first fitting
 * step, turns it into an answer, records both in the optional transcript, and then has the main
 * loop call the completion; the about panel and the menus are only recorded. The indices in used_
 * carry over between requests, so the order of requests decides which step each one gets. Where no
 * step fits, a request is answered as if the user had cancelled it.
 */
#include "ScriptedDialogs.h"

#include <glib.h>

#include <fstream>

#include "CallbackGuard.h"
#include "GtkPanels.h"
#include "GlibLog.h"
#include "support/Files.h"

namespace lirano::gtk {

namespace fs = std::filesystem;

namespace {

// No value becomes JSON null, so a cancelled panel stays distinct from a list in the transcript.
Json pathsJson(const std::optional<std::vector<fs::path>>& paths) {
    if (!paths)
        return nullptr;
    Json list = Json::array();
    for (const auto& path : *paths)
        list.push_back(path.string());
    return list;
}

}  // namespace

ScriptedDialogs::ScriptedDialogs(std::filesystem::path script, std::optional<std::filesystem::path> transcript)
    : script_(std::move(script)), transcript_(std::move(transcript)) {}

// Returns the index of the first fitting step in script order, not the step itself, because take
// needs the index to mark it used. Nothing is marked here.
std::optional<std::size_t> ScriptedDialogs::choose(const Json& steps, const std::set<std::size_t>& used,
                                                    const std::string& kind, const std::vector<std::string>& texts) {
    if (!steps.is_array())
        return std::nullopt;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        if (!step.is_object() || step.value("kind", "") != kind)
            continue;
        // A step with "repeat" stays available after use, so it hides later steps that would fit
        // the same request. One-off steps must stand before it.
        if (used.count(i) && !step.value("repeat", false))
            continue;
        const auto match = step.find("match");
        // A step without "match" fits any request of its kind. Open and share requests pass no
        // texts, so a step with "match" is never chosen for them.
        if (match != step.end()) {
            if (!match->is_string())
                continue;
            const std::string needle = match->get<std::string>();
            bool found = false;
            // One text containing the needle is enough; the comparison is case-sensitive.
            for (const auto& text : texts)
                found = found || text.find(needle) != std::string::npos;
            if (!found)
                continue;
        }
        return i;
    }
    return std::nullopt;
}

// The lock spans reading, choosing and marking, so two callers cannot take the same one-off step.
// The script is read again for each request, but used_ holds positions: if step 0 is used and a
// new step is then inserted before it, the new one counts as used and the old one, now at 1, can
// be taken again.
std::optional<Json> ScriptedDialogs::take(const std::string& kind, const std::vector<std::string>& texts) {
    std::lock_guard lock(mutex_);
    const auto contents = readWholeFile(script_, 4u << 20);
    const auto steps = contents ? parseJson(*contents) : std::nullopt;
    if (!steps) {
        backendLog().write("backend", LogLevel::Error, "Dialog automation: the script cannot be read as JSON");
        return std::nullopt;
    }
    const auto chosen = choose(*steps, used_, kind, texts);
    if (!chosen)
        return std::nullopt;
    used_.insert(*chosen);
    // Returned as a copy, because the parsed script ends with this call.
    return (*steps)[*chosen];
}

// Takes the same mutex as take, so it must not be called while that lock is held. Callers record
// before they schedule the answer, which keeps the transcript in order of requests even when
// delays reorder the answers.
void ScriptedDialogs::record(Json entry) {
    if (!transcript_)
        return;
    std::lock_guard lock(mutex_);
    std::ofstream out(*transcript_, std::ios::app);
    out << compactJson(entry) << '\n';
}

// The delay is in seconds: 1.5 becomes 1500 ms, while a missing, non-numeric or negative one
// becomes 0.
void ScriptedDialogs::later(const Json& step, std::function<void()> answer) {
    const double delay = step.is_object() && step.contains("delay") && step["delay"].is_number()
                             ? step["delay"].get<double>()
                             : 0.0;
    auto* work = new std::function<void()>(std::move(answer));
    const auto run = [](gpointer data) -> gboolean {
        // Takes ownership of the heap copy made for the timer, which fires once, so the function
        // is freed after its single call.
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        guard("automated dialog answer", [&] { (*owned)(); });
        return G_SOURCE_REMOVE;
    };
    // Answers come from the main loop, never from inside the call that asked,
    // as a real dialog's would.
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay > 0 ? static_cast<guint>(delay * 1000) : 0, run, work, nullptr);
}

// Button titles are among the texts, so a step can match an alert by its buttons. Without a step,
// or with "cancel", the response keeps its default and the field keeps its initial text.
void ScriptedDialogs::alert(const AlertSpec& spec, std::function<void(AlertResponse)> completion) {
    std::vector<std::string> texts{spec.messageText, spec.informativeText};
    texts.insert(texts.end(), spec.buttons.begin(), spec.buttons.end());
    const auto step = take("alert", texts);
    AlertResponse answer;
    answer.fieldText = spec.textField ? spec.textField->text : "";
    if (step && !step->value("cancel", false)) {
        // "button" counts from zero and defaults to the first. A "buttonTitle" found among the
        // buttons overrides it: with Save and Cancel, the title Cancel gives 1. An unknown title
        // leaves the index as it was, and an index out of range leaves the default response.
        int index = step->value("button", 0);
        if (step->contains("buttonTitle"))
            for (std::size_t i = 0; i < spec.buttons.size(); ++i)
                if (spec.buttons[i] == step->value("buttonTitle", ""))
                    index = static_cast<int>(i);
        if (index >= 0 && index < static_cast<int>(spec.buttons.size()))
            answer.response = kAlertFirstButtonReturn + index;
        if (step->contains("text") && (*step)["text"].is_string())
            answer.fieldText = (*step)["text"].get<std::string>();
    }
    Json entry{{"kind", "alert"},
               {"message", spec.messageText},
               {"informative", spec.informativeText},
               {"buttons", spec.buttons},
               {"presentation", spec.presentation == AlertPresentation::Sheet ? "sheet" : "application-modal"},
               {"field", spec.textField ? Json(spec.textField->text) : Json(nullptr)},
               {"answer", answer.buttonIndex() ? Json(*answer.buttonIndex()) : Json(nullptr)}};
    record(std::move(entry));
    later(step.value_or(Json::object()), [completion = std::move(completion), answer] { completion(answer); });
}

void ScriptedDialogs::chooseFolder(const FolderPanelSpec& spec,
                                   std::function<void(std::optional<fs::path>)> completion) {
    const auto step = take("folder", {spec.title, spec.message});
    std::optional<fs::path> answer;
    // A step without "path" counts as a cancel.
    if (step && !step->value("cancel", false) && step->contains("path"))
        answer = fs::path(step->value("path", ""));
    record({{"kind", "folder"},
            {"title", spec.title},
            {"message", spec.message},
            {"prompt", spec.prompt},
            {"directory", spec.directory ? Json(spec.directory->string()) : Json(nullptr)},
            {"answer", answer ? Json(answer->string()) : Json(nullptr)}});
    later(step.value_or(Json::object()), [completion = std::move(completion), answer] { completion(answer); });
}

void ScriptedDialogs::save(const SavePanelSpec& spec, const fs::path& folder,
                           std::function<void(std::optional<SaveDestination>)> completion) {
    // A step's path is the name the user typed; the chooser would have
    // asked about replacing a file with exactly that name.
    const auto step = take("save", {spec.title, spec.suggestedName});
    std::optional<SaveDestination> answer;
    if (step && !step->value("cancel", false)) {
        std::optional<fs::path> typed;
        // "path" wins over "directory", which keeps only the last component of the suggested name:
        // "/tmp/out" with "a/b.txt" gives "/tmp/out/b.txt". The folder argument is only recorded
        // and plays no part in the answer.
        if (step->contains("path"))
            typed = fs::path(step->value("path", ""));
        else if (step->contains("directory"))
            typed = fs::path(step->value("directory", "")) / fs::path(spec.suggestedName).filename();
        if (typed)
            answer = GtkPanels::destinationFor(*typed, spec.allowedTypes);
    }
    Json types = Json::array();
    for (const auto& type : spec.allowedTypes)
        types.push_back({{"mime", type.mimeType}, {"extension", type.extension}});
    record({{"kind", "save"},
            {"title", spec.title},
            {"suggestedName", spec.suggestedName},
            {"allowedTypes", types},
            {"directory", folder.string()},
            {"answer", answer ? Json(answer->path.string()) : Json(nullptr)},
            {"replaceConfirmed", answer && answer->replace == ReplaceExisting::Confirmed}});
    later(step.value_or(Json::object()), [completion = std::move(completion), answer] { completion(answer); });
}

void ScriptedDialogs::open(const OpenPanelSpec& spec,
                           std::function<void(std::optional<std::vector<fs::path>>)> completion) {
    const auto step = take("open", {});
    std::optional<std::vector<fs::path>> answer;
    if (step && !step->value("cancel", false) && step->contains("paths") && (*step)["paths"].is_array()) {
        std::vector<fs::path> paths;
        for (const auto& path : (*step)["paths"])
            if (path.is_string())
                paths.emplace_back(path.get<std::string>());
        // Trimmed after non-string entries are dropped, so ["a", 3, "b"] gives just "a" for a
        // single selection. An empty result counts as a cancel.
        if (!spec.allowsMultipleSelection && paths.size() > 1)
            paths.resize(1);
        if (!paths.empty())
            answer = std::move(paths);
    }
    record({{"kind", "open"},
            {"files", spec.canChooseFiles},
            {"directories", spec.canChooseDirectories},
            {"multiple", spec.allowsMultipleSelection},
            {"answer", pathsJson(answer)}});
    later(step.value_or(Json::object()), [completion = std::move(completion), answer] { completion(answer); });
}

void ScriptedDialogs::share(const std::vector<fs::path>& items, std::function<void()> reveal) {
    Json files = Json::array();
    for (const auto& item : items)
        files.push_back(item.string());
    const auto step = take("share", {});
    const std::string action = step ? step->value("action", "close") : "close";
    record({{"kind", "share"}, {"files", files}, {"answer", action}});
    // Only "reveal" runs the callback. That value can come only from a step, so step is set here.
    if (action == "reveal")
        later(*step, std::move(reveal));
}

void ScriptedDialogs::about(const AboutPanelOptions& options) {
    record({{"kind", "about"},
            {"name", options.applicationName},
            {"version", options.applicationVersion},
            {"credits", options.credits}});
}

void ScriptedDialogs::menusInstalled(const MenuModel& model) {
    Json menus = Json::array();
    for (const auto& menu : model.menus) {
        Json items = Json::array();
        // Separators are left out, so New, a separator and Quit are recorded as two titles.
        for (const auto& item : menu.items)
            if (!item.separator)
                items.push_back(item.title);
        menus.push_back({{"title", menu.title}, {"items", items}});
    }
    record({{"kind", "menu"}, {"menus", menus}});
}

}  // namespace lirano::gtk
