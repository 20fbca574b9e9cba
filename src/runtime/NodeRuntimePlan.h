#pragma once
// The runtime plan embedded in the shell: which Node.js archive to fetch,
// from where, and the sizes and digests of the archive and of the two
// members unpacked from it. One plan per build platform.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace lirano {

struct NodeRuntimePlan {
    // Base64 of the plan JSON for the platform this build runs on.
    static const std::string_view base64;
    // The plans of every platform the shell is built for.
    static const std::string_view darwinArm64Base64;
    static const std::string_view linuxX64Base64;
};

struct RuntimePlanMember {
    std::string member;  // path inside the archive
    std::int64_t bytes = 0;
    std::string sha256;
};

struct RuntimePlan {
    std::string version;
    std::string platform;
    std::string name;  // the archive's file name
    std::string sha256;
    std::int64_t bytes = 0;
    RuntimePlanMember executable;
    RuntimePlanMember license;
    std::vector<std::string> sources;  // https URLs, in the order they are tried

    // "node-v<version>-" + the first 16 digits of the executable's digest.
    std::string installedFolderName() const;
    // Where another installed copy keeps its runtime, under its data root.
    std::string installationRuntimePath() const;
};

// Parses a plan JSON text; a clear error for anything that is not a plan.
Result<RuntimePlan> parseRuntimePlan(std::string_view json);
// Decodes and parses a base64 plan.
Result<RuntimePlan> decodeRuntimePlan(std::string_view base64);

}  // namespace lirano
