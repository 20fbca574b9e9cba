/*
 * Decides whether an uninstall may start, how its removal process is launched and whether the
 * outcome counts as success. parseUninstallBody and checkUninstallProfile refuse with the same
 * error, so the page cannot tell which check failed. The accepted choices travel in an
 * UninstallAttempt to uninstallProcessSpec, which turns them into flags, and later to
 * judgeUninstall, which compares the process's report with those same choices. uninstallReceipt
 * then records the times, the choices and what became of the bundle.
 */
#include "uninstall/UninstallRequest.h"

#include <set>

#include "platform/SystemInfo.h"
#include "platform/Workspace.h"
#include "support/Files.h"

namespace lirano {
namespace {

// A shell profile is a few hundred bytes; anything this large is not one.
constexpr std::size_t kProfileLimit = 1u << 20;

}  // namespace

BundleRemoval bundleRemovalFor(const SystemInfo& system, const Workspace* workspace) {
    // PackageManager needs a known bundle path, a workspace and that workspace's refusal; if
    // either of the first two is absent the answer is Trash.
    const auto bundle = system.bundlePath();
    return bundle && workspace && !workspace->canMoveToTrash(*bundle) ? BundleRemoval::PackageManager
                                                                     : BundleRemoval::Trash;
}

Error uninstallRefused() { return Error::make(kUninstallDomain, 1, kUninstallRefusal); }

Error uninstallError(int code) {
    // For code 3 the text ends in "(LiranoUninstall error 3.)".
    return Error::make(kUninstallDomain, code,
                       std::string("The operation couldn’t be completed. (") + kUninstallDomain + " error " +
                           std::to_string(code) + ".)");
}

Result<UninstallRequest> parseUninstallBody(const Json& body) {
    static const std::set<std::string> keys{"confirmed", "remove_models", "remove_personal_data", "delete_confirmation"};
    // Object keys are unique, so four members that all pass the loop below must be exactly the
    // four expected ones.
    if (!body.is_object() || body.size() != keys.size())
        return fail(uninstallRefused());
    for (auto it = body.begin(); it != body.end(); ++it)
        if (!keys.count(it.key()))
            return fail(uninstallRefused());
    const auto confirmed = boolMember(body, "confirmed");
    const auto models = boolMember(body, "remove_models");
    const auto personal = boolMember(body, "remove_personal_data");
    const auto typed = stringMember(body, "delete_confirmation");
    // A missing `confirmed` compares unequal to true and is refused like false. The other two
    // flags may hold either value but have to be present.
    if (confirmed != true || !models || !personal || !typed)
        return fail(uninstallRefused());
    // The typed text must agree with the checkbox: when personal data is to be removed, it has to
    // be exactly DELETE, in capitals.
    if (*typed != (*personal ? "DELETE" : ""))
        return fail(uninstallRefused());
    return UninstallRequest{*models, *personal};
}

Status checkUninstallProfile(const std::optional<std::filesystem::path>& resources) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder as false and does not throw.
    if (!resources || !std::filesystem::is_directory(*resources, ec))
        return fail(uninstallRefused());
    // Asking for one byte beyond the limit lets the size test distinguish a file of exactly
    // 1048576 bytes, which passes, from a larger one.
    const auto contents = readWholeFile(*resources / "desktop.json", kProfileLimit + 1);
    if (!contents || contents->size() > kProfileLimit)
        return fail(uninstallRefused());
    const auto profile = parseJsonObject(*contents);
    // The channel must be present and match, while a missing "prototype" is accepted; only an
    // explicit true refuses.
    if (!profile || stringMember(*profile, "channel") != "website" || boolMember(*profile, "prototype") == true)
        return fail(uninstallRefused());
    return {};
}

const std::vector<std::string>& passedThroughVariables() {
    static const std::vector<std::string> names{"PATH", "HOME", "TMPDIR", "LANG", "USER", "LOGNAME"};
    return names;
}

ProcessSpec uninstallProcessSpec(const std::filesystem::path& node, const std::filesystem::path& resources,
                                 const UninstallAttempt& attempt, const SystemInfo& system,
                                 const std::filesystem::path& log) {
    const UninstallRequest& request = attempt.request;
    ProcessSpec spec;
    spec.executable = node;
    spec.arguments = {(resources / "desktop-entry.mjs").string(), resources.string(), "--remove-program", "--confirmed"};
    if (request.removeModels)
        spec.arguments.push_back("--remove-models");
    if (request.removePersonalData) {
        spec.arguments.push_back("--remove-personal-data");
        spec.arguments.push_back("--delete-confirmation");
        // The request keeps only the boolean, so the word is written out again here;
        // parseUninstallBody has already required the user to type it.
        spec.arguments.push_back("DELETE");
    }
    std::map<std::string, std::string> environment;
    // A variable that is not set is left out, not passed as empty.
    for (const auto& name : passedThroughVariables())
        if (auto value = system.environment(name))
            environment[name] = *value;
    if (attempt.container)
        environment["LIRANO_DESKTOP_CONTAINER"] = attempt.container->string();
    spec.environment = std::move(environment);
    spec.standardOutput = OutputTarget::toFile(log);
    spec.standardError = OutputTarget::null();
    return spec;
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto plain = [](const std::filesystem::path& p) {
        auto normal = p.lexically_normal();
        // A path ending in a separator has no filename, so "/a/./b/" becomes "/a/b/" and then
        // "/a/b". The root is kept as it is. The comparison is purely textual: symbolic links are
        // not followed.
        return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
    };
    return plain(a) == plain(b);
}

namespace {

// The report names the folder it acted on, and that its data root was there.
bool actedOnTheContainer(const Json& report, const UninstallAttempt& attempt) {
    // A report without this member fails just like one that says false.
    if (boolMember(report, "data_root_found") != true)
        return false;
    // With no container in the attempt there is nothing to compare, so the found data root is
    // enough.
    if (!attempt.container)
        return true;
    const auto container = stringMember(report, "container");
    return container && !container->empty() && sameFolder(*container, *attempt.container);
}

}  // namespace

std::optional<std::string> judgeUninstall(int exitStatus, const std::vector<Json>& messages,
                                          const UninstallAttempt& attempt) {
    const UninstallRequest& request = attempt.request;
    const Json* report = nullptr;
    const Json* error = nullptr;
    // The last message of each type wins. The pointers refer into `messages`, which must stay
    // unchanged until the end of the function.
    for (const auto& message : messages) {
        const auto type = stringMember(message, "type");
        if (type == "uninstalled")
            report = &message;
        else if (type == "error")
            error = &message;
    }
    // Exit status 0 is not enough alone. The preserved flags are the inverse of the choices: with
    // removeModels true, "models_preserved" has to be present and false. A missing flag equals
    // neither value and so fails.
    if (exitStatus == 0 && report && boolMember(*report, "personal_data_preserved") == !request.removePersonalData &&
        boolMember(*report, "models_preserved") == !request.removeModels && actedOnTheContainer(*report, attempt))
        return std::nullopt;
    // Reached only without proven success, so an error message beside a matching report and status
    // 0 is ignored.
    if (error)
        if (auto text = stringMember(*error, "message"))
            return text;
    return std::string(kUninstallGenericFailure);
}

double unixSeconds(TimePoint when) {
    // Whole seconds and the fraction apart, so an exact time such as .25 stays exact.
    const auto since = when.time_since_epoch();
    // floor, unlike truncation, keeps the fraction non-negative before 1970 as well: -0.25 splits
    // into -1 and 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) + std::chrono::duration<double>(since - whole).count();
}

Json uninstallReceipt(TimePoint startedAt, TimePoint finishedAt, BundleOutcome bundle, const UninstallRequest& request) {
    Json receipt = Json::object();
    receipt["schema"] = "music.native-uninstall/v1";
    receipt["started_at"] = unixSeconds(startedAt);
    receipt["finished_at"] = unixSeconds(finishedAt);
    receipt["elapsed_ms"] =
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(finishedAt - startedAt).count());
    // There is no default case, so a new BundleOutcome value needs its own line here or the
    // receipt has no "status".
    switch (bundle) {
    case BundleOutcome::Trashed: receipt["status"] = "uninstalled"; break;
    case BundleOutcome::TrashRefused: receipt["status"] = "application_icon_pending"; break;
    case BundleOutcome::LeftToPackageManager: receipt["status"] = "system_package"; break;
    }
    receipt["remove_models"] = request.removeModels;
    // Stored in the opposite sense to the request: removePersonalData true is written as false.
    receipt["preserve_personal_data"] = !request.removePersonalData;
    receipt["runtime_cache_removed"] = request.removeModels;
    return receipt;
}

}  // namespace lirano
