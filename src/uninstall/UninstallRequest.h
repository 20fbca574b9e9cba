#pragma once
// The rules of one uninstall attempt that need no application state: the
// page's confirmation body, which builds may uninstall themselves, the
// removal process's invocation, the judgement of its report and the receipt.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/MainQueue.h"
#include "support/Json.h"
#include "support/Result.h"

namespace lirano {

class SystemInfo;
class Workspace;

inline constexpr const char* kUninstallDomain = "LiranoUninstall";
inline constexpr const char* kUninstallRefusal = "请在已安装的 Mac 版本中确认卸载选项。";
inline constexpr const char* kUninstallGenericFailure = "本机清理尚未完成，应用未移至废纸篓。请稍后重试。";
inline constexpr const char* kUninstallCacheFailure = "独立运行组件缓存尚未删除，应用已保留，请核对后重试。";
inline constexpr const char* kUninstallFinishingMessage = "正在清理独立运行组件缓存并移除应用图标…";
// The fallbacks of the texts for a bundle that the system's package manager removes.
inline constexpr const char* kUninstallFinishingPackagedMessage = "正在清理独立运行组件缓存…";
inline constexpr const char* kUninstallPackagedTitle = "本机资料已按你的选择清理";
inline constexpr const char* kUninstallPackagedDetail =
    "Lirano Music 由系统软件包安装，无法移至废纸篓。请用系统的软件包管理器卸载程序本身。";

// Said under the final alert above the folders of the shell's own (the web
// engine's data, the quit receipts) that could not be removed.
inline constexpr const char* kUninstallShellDataKept = "以下由本程序生成的文件或文件夹未能删除，可手动删除：";

// The user's confirmed choices.
struct UninstallRequest {
    bool removeModels = false;
    bool removePersonalData = false;
};

// Both boxes ticked: then what the shell itself made for this user goes too.
inline bool removesEverything(const UninstallRequest& request) {
    return request.removeModels && request.removePersonalData;
}

// Who can take the application bundle away: the user, by moving it to the
// Trash, or only the system's package manager (a bundle in a folder the
// user cannot change).
enum class BundleRemoval { Trash, PackageManager };

// Known before anything is removed, and told to the page before it asks:
// a bundle the user cannot move stays for the package manager.
BundleRemoval bundleRemovalFor(const SystemInfo& system, const Workspace* workspace);

// What happened to the bundle at the end of a successful attempt.
enum class BundleOutcome { Trashed, TrashRefused, LeftToPackageManager };

// One attempt: the choices, the data container its removal run acts on (the
// one every service run is given), and who removes the bundle.
struct UninstallAttempt {
    UninstallRequest request;
    std::optional<std::filesystem::path> container;
    BundleRemoval bundle = BundleRemoval::Trash;
};

// Code 1 with the refusal text: the error the page sees for every refused check.
Error uninstallRefused();
// Codes without a description of their own (the generic text for the domain and code).
Error uninstallError(int code);

// Exactly the four keys, with the typed confirmation matching the personal-data choice.
Result<UninstallRequest> parseUninstallBody(const Json& body);

// Only an installed, non-prototype build of the website channel may remove itself.
Status checkUninstallProfile(const std::optional<std::filesystem::path>& resources);

// The removal process: runtime, entry file, resources, the flags; the six
// passed-through variables and the data container of the normal runs, so it
// acts on the very data those runs keep; output to the log, errors discarded.
ProcessSpec uninstallProcessSpec(const std::filesystem::path& node, const std::filesystem::path& resources,
                                 const UninstallAttempt& attempt, const SystemInfo& system,
                                 const std::filesystem::path& log);

// The variables a service run may inherit from the shell.
const std::vector<std::string>& passedThroughVariables();

// Nothing on success; otherwise the text to show. Beyond the preserved
// flags, the report must say the run found its data root in the container
// the attempt gave it: a run that looked elsewhere removed nothing of the
// user's, whatever else it says.
std::optional<std::string> judgeUninstall(int exitStatus, const std::vector<Json>& messages,
                                          const UninstallAttempt& attempt);

// Whether two spellings of a folder name the same place (trailing
// separators and "." components aside).
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// The receipt left in the temporary directory, keys sorted, compact.
Json uninstallReceipt(TimePoint startedAt, TimePoint finishedAt, BundleOutcome bundle, const UninstallRequest& request);

// Seconds since 1970 with fraction.
double unixSeconds(TimePoint when);

}  // namespace lirano
