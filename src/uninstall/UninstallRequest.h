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

inline constexpr const char* kUninstallDomain = "LiranoUninstall";
inline constexpr const char* kUninstallRefusal = "请在已安装的 Mac 版本中确认卸载选项。";
inline constexpr const char* kUninstallGenericFailure = "本机清理尚未完成，应用未移至废纸篓。请稍后重试。";
inline constexpr const char* kUninstallCacheFailure = "独立运行组件缓存尚未删除，应用已保留，请核对后重试。";
inline constexpr const char* kUninstallFinishingMessage = "正在清理独立运行组件缓存并移除应用图标…";

// The user's confirmed choices.
struct UninstallRequest {
    bool removeModels = false;
    bool removePersonalData = false;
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
// passed-through variables and nothing else; output to the log, errors discarded.
ProcessSpec uninstallProcessSpec(const std::filesystem::path& node, const std::filesystem::path& resources,
                                 const UninstallRequest& request, const SystemInfo& system,
                                 const std::filesystem::path& log);

// The variables a service run may inherit from the shell.
const std::vector<std::string>& passedThroughVariables();

// Nothing on success; otherwise the text to show.
std::optional<std::string> judgeUninstall(int exitStatus, const std::vector<Json>& messages,
                                          const UninstallRequest& request);

// The receipt left in the temporary directory, keys sorted, compact.
Json uninstallReceipt(TimePoint startedAt, TimePoint finishedAt, bool trashed, const UninstallRequest& request);

// Seconds since 1970 with fraction.
double unixSeconds(TimePoint when);

}  // namespace lirano
