/*
 * Answers dialogs from a JSON script named by an environment variable; without that variable
 * fromEnvironment returns null. A request goes to take, which reads the script, lets choose find
 * the first fitting step and marks it used. The step can then be passed to later, which runs the
 * answer from the main loop, while record appends one line of JSON to the optional transcript. One
 * mutex covers both the used steps and the transcript.
 */
#include "DialogAutomation.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>

#include "CallbackGuard.h"
#include "GlibLog.h"
#include "support/Files.h"

namespace lirano::gtk {

DialogAutomation::DialogAutomation(std::filesystem::path script, std::optional<std::filesystem::path> transcript)
    : script_(std::move(script)), transcript_(std::move(transcript)) {}

std::unique_ptr<DialogAutomation> DialogAutomation::fromEnvironment() {
    const char* script = std::getenv("LIRANO_TEST_DIALOG_SCRIPT");
    if (!script || !*script)
        return nullptr;
    std::optional<std::filesystem::path> transcript;
    if (const char* log = std::getenv("LIRANO_TEST_DIALOG_LOG"); log && *log)
        transcript = log;
    backendLog().write("backend", LogLevel::Notice,
                       std::string("Dialog automation is on: dialogs are answered from ") + script);
    return std::make_unique<DialogAutomation>(script, transcript);
}

// Script order decides, so a step with "match" must stand before a general one of its kind.
// "match" is a case-sensitive substring that one text has to contain; without it, a step fits
// whatever the texts say. If steps 0 and 1 both fit and 0 is used, the result is 1, unless step 0
// sets "repeat".
std::optional<std::size_t> DialogAutomation::choose(const Json& steps, const std::set<std::size_t>& used,
                                                    const std::string& kind, const std::vector<std::string>& texts) {
    if (!steps.is_array())
        return std::nullopt;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        if (!step.is_object() || step.value("kind", "") != kind)
            continue;
        if (used.count(i) && !step.value("repeat", false))
            continue;
        const auto match = step.find("match");
        if (match != step.end()) {
            if (!match->is_string())
                continue;
            const std::string needle = match->get<std::string>();
            bool found = false;
            for (const auto& text : texts)
                found = found || text.find(needle) != std::string::npos;
            if (!found)
                continue;
        }
        return i;
    }
    return std::nullopt;
}

std::optional<Json> DialogAutomation::take(const std::string& kind, const std::vector<std::string>& texts) {
    std::lock_guard lock(mutex_);
    // The script is read again on each call, but used_ holds positions in it, so edits during a
    // run must not shift earlier steps.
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
    return (*steps)[*chosen];
}

void DialogAutomation::record(Json entry) {
    if (!transcript_)
        return;
    std::lock_guard lock(mutex_);
    std::ofstream out(*transcript_, std::ios::app);
    out << compactJson(entry) << '\n';
}

void DialogAutomation::later(const Json& step, std::function<void()> answer) {
    // In seconds: 0.25 becomes a 250 ms timer. A missing, non-numeric or negative delay becomes 0.
    const double delay = step.is_object() && step.contains("delay") && step["delay"].is_number()
                             ? step["delay"].get<double>()
                             : 0.0;
    auto* work = new std::function<void()>(std::move(answer));
    const auto run = [](gpointer data) -> gboolean {
        // Takes back the heap copy made above, so it is freed after its single run.
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        guard("automated dialog answer", [&] { (*owned)(); });
        return G_SOURCE_REMOVE;
    };
    // Answers come from the main loop, never from inside the call that asked,
    // as a real dialog's would.
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay > 0 ? static_cast<guint>(delay * 1000) : 0, run, work, nullptr);
}

}  // namespace lirano::gtk
