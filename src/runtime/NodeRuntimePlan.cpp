/*
 * Embeds one runtime plan per supported platform as base64 JSON, selects one at compile time and
 * turns plan text into a checked RuntimePlan. Encoded text goes through decodeRuntimePlan to
 * parseRuntimePlan, which can also be given plain JSON directly. The small helpers in the unnamed
 * namespace vet the strings that later become folder names, file names or tool arguments, so code
 * holding a parsed plan can rely on those checks. Parsing is all or nothing: the first bad value
 * ends it with an error and no partial plan gets out. The readable JSON in the comments is not
 * compiled, so a plan change must be made in the encoding as well.
 */
#include "runtime/NodeRuntimePlan.h"

#include "runtime/NodeRuntime.h"
#include "support/Base64.h"
#include "support/Json.h"
#include "support/Sha256.h"

namespace lirano {

// The plans, readable above their encodings. Empty digests and a zero size
// mark values that are only known once the release archives are published:
// such a plan is refused before anything is downloaded, so an unchecked
// runtime can never be installed from it.

/*
{
  "schema": "music.node-runtime/v1",
  "version": "24.19.0",
  "platform": "darwin-arm64",
  "name": "node-v24.19.0-darwin-arm64.tar.gz",
  "sha256": "",
  "bytes": 52234372,
  "executable": {
    "member": "node-v24.19.0-darwin-arm64/bin/node",
    "bytes": 121306800,
    "sha256": ""
  },
  "sources": [
    {
      "region": "origin",
      "url": "https://nodejs.org/dist/v24.19.0/node-v24.19.0-darwin-arm64.tar.gz"
    },
    {
      "region": "github",
      "url": "https://github.com/tamsel/lirano-runtime/releases/download/node-v24.19.0/node-v24.19.0-darwin-arm64.tar.gz"
    },
    {
      "region": "fallback",
      "url": "https://downloads.tamsel.pro/lirano-music/runtime/node-v24.19.0-darwin-arm64.tar.gz"
    }
  ],
  "license": {
    "member": "node-v24.19.0-darwin-arm64/LICENSE",
    "bytes": 157606,
    "sha256": "148eacf7863ef4329224a29398623077200a27194aa075569faf4a0a85566ca5"
  }
}
*/
const std::string_view NodeRuntimePlan::darwinArm64Base64 =
    "eyJzY2hlbWEiOiJtdXNpYy5ub2RlLXJ1bnRpbWUvdjEiLCJ2ZXJzaW9uIjoiMjQuMTkuMCIsInBsYXRmb3JtIjoiZGFyd2lu"
    "LWFybTY0IiwibmFtZSI6Im5vZGUtdjI0LjE5LjAtZGFyd2luLWFybTY0LnRhci5neiIsInNoYTI1NiI6IiIsImJ5dGVzIjo1"
    "MjIzNDM3MiwiZXhlY3V0YWJsZSI6eyJtZW1iZXIiOiJub2RlLXYyNC4xOS4wLWRhcndpbi1hcm02NC9iaW4vbm9kZSIsImJ5"
    "dGVzIjoxMjEzMDY4MDAsInNoYTI1NiI6IiJ9LCJzb3VyY2VzIjpbeyJyZWdpb24iOiJvcmlnaW4iLCJ1cmwiOiJodHRwczov"
    "L25vZGVqcy5vcmcvZGlzdC92MjQuMTkuMC9ub2RlLXYyNC4xOS4wLWRhcndpbi1hcm02NC50YXIuZ3oifSx7InJlZ2lvbiI6"
    "ImdpdGh1YiIsInVybCI6Imh0dHBzOi8vZ2l0aHViLmNvbS90YW1zZWwvbGlyYW5vLXJ1bnRpbWUvcmVsZWFzZXMvZG93bmxv"
    "YWQvbm9kZS12MjQuMTkuMC9ub2RlLXYyNC4xOS4wLWRhcndpbi1hcm02NC50YXIuZ3oifSx7InJlZ2lvbiI6ImZhbGxiYWNr"
    "IiwidXJsIjoiaHR0cHM6Ly9kb3dubG9hZHMudGFtc2VsLnByby9saXJhbm8tbXVzaWMvcnVudGltZS9ub2RlLXYyNC4xOS4w"
    "LWRhcndpbi1hcm02NC50YXIuZ3oifV0sImxpY2Vuc2UiOnsibWVtYmVyIjoibm9kZS12MjQuMTkuMC1kYXJ3aW4tYXJtNjQv"
    "TElDRU5TRSIsImJ5dGVzIjoxNTc2MDYsInNoYTI1NiI6IjE0OGVhY2Y3ODYzZWY0MzI5MjI0YTI5Mzk4NjIzMDc3MjAwYTI3"
    "MTk0YWEwNzU1NjlmYWY0YTBhODU1NjZjYTUifX0=";

/*
{
  "schema": "music.node-runtime/v1",
  "version": "24.19.0",
  "platform": "linux-x64",
  "name": "node-v24.19.0-linux-x64.tar.gz",
  "sha256": "",
  "bytes": 0,
  "executable": {
    "member": "node-v24.19.0-linux-x64/bin/node",
    "bytes": 125989464,
    "sha256": "bc17c508ffeed0ec622934f9b7fa72f8e78da65350e63c3eceb56fa688aa5e12"
  },
  "sources": [
    {
      "region": "origin",
      "url": "https://nodejs.org/dist/v24.19.0/node-v24.19.0-linux-x64.tar.gz"
    },
    {
      "region": "github",
      "url": "https://github.com/tamsel/lirano-runtime/releases/download/node-v24.19.0/node-v24.19.0-linux-x64.tar.gz"
    },
    {
      "region": "fallback",
      "url": "https://downloads.tamsel.pro/lirano-music/runtime/node-v24.19.0-linux-x64.tar.gz"
    }
  ],
  "license": {
    "member": "node-v24.19.0-linux-x64/LICENSE",
    "bytes": 157606,
    "sha256": "148eacf7863ef4329224a29398623077200a27194aa075569faf4a0a85566ca5"
  }
}
*/
const std::string_view NodeRuntimePlan::linuxX64Base64 =
    "eyJzY2hlbWEiOiJtdXNpYy5ub2RlLXJ1bnRpbWUvdjEiLCJ2ZXJzaW9uIjoiMjQuMTkuMCIsInBsYXRmb3JtIjoibGludXgt"
    "eDY0IiwibmFtZSI6Im5vZGUtdjI0LjE5LjAtbGludXgteDY0LnRhci5neiIsInNoYTI1NiI6IiIsImJ5dGVzIjowLCJleGVj"
    "dXRhYmxlIjp7Im1lbWJlciI6Im5vZGUtdjI0LjE5LjAtbGludXgteDY0L2Jpbi9ub2RlIiwiYnl0ZXMiOjEyNTk4OTQ2NCwi"
    "c2hhMjU2IjoiYmMxN2M1MDhmZmVlZDBlYzYyMjkzNGY5YjdmYTcyZjhlNzhkYTY1MzUwZTYzYzNlY2ViNTZmYTY4OGFhNWUx"
    "MiJ9LCJzb3VyY2VzIjpbeyJyZWdpb24iOiJvcmlnaW4iLCJ1cmwiOiJodHRwczovL25vZGVqcy5vcmcvZGlzdC92MjQuMTku"
    "MC9ub2RlLXYyNC4xOS4wLWxpbnV4LXg2NC50YXIuZ3oifSx7InJlZ2lvbiI6ImdpdGh1YiIsInVybCI6Imh0dHBzOi8vZ2l0"
    "aHViLmNvbS90YW1zZWwvbGlyYW5vLXJ1bnRpbWUvcmVsZWFzZXMvZG93bmxvYWQvbm9kZS12MjQuMTkuMC9ub2RlLXYyNC4x"
    "OS4wLWxpbnV4LXg2NC50YXIuZ3oifSx7InJlZ2lvbiI6ImZhbGxiYWNrIiwidXJsIjoiaHR0cHM6Ly9kb3dubG9hZHMudGFt"
    "c2VsLnByby9saXJhbm8tbXVzaWMvcnVudGltZS9ub2RlLXYyNC4xOS4wLWxpbnV4LXg2NC50YXIuZ3oifV0sImxpY2Vuc2Ui"
    "OnsibWVtYmVyIjoibm9kZS12MjQuMTkuMC1saW51eC14NjQvTElDRU5TRSIsImJ5dGVzIjoxNTc2MDYsInNoYTI1NiI6IjE0"
    "OGVhY2Y3ODYzZWY0MzI5MjI0YTI5Mzk4NjIzMDc3MjAwYTI3MTk0YWEwNzU1NjlmYWY0YTBhODU1NjZjYTUifX0=";

#if defined(__APPLE__) && defined(__aarch64__)
// Copies a view defined earlier in this file, so it has to stay below it: initialisation within
// one source file runs in order of definition.
const std::string_view NodeRuntimePlan::base64 = NodeRuntimePlan::darwinArm64Base64;
#elif defined(__linux__) && defined(__x86_64__)
const std::string_view NodeRuntimePlan::base64 = NodeRuntimePlan::linuxX64Base64;
#else
#error "No runtime plan for this platform"
#endif

namespace {

// runtimeFailure returns the error already wrapped for a Result; value() takes the bare Error out
// so that callers can pass it to fail() with their own result type.
Error planError() { return NodeRuntime::runtimeFailure("运行组件计划无效。").value(); }

// A member path that tar takes as a member and never as an option or a way out.
bool safeMemberPath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.front() == '-')
        return false;
    std::size_t begin = 0;
    // The bound is <= so that a trailing slash is caught. For "a/" the second pass starts at 2,
    // equal to the size, and yields an empty part, which is refused; with < the loop would end and
    // accept the path.
    while (begin <= path.size()) {
        const auto end = path.find('/', begin);
        const auto part = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // Checking whole parts refuses "a/../b" and "a//b" but still lets through names that
        // merely contain dots, such as "v24..x".
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    // A std::string can hold a NUL, but a C-style argument ends at it, so the tool would see a
    // shorter path than the one checked here.
    return path.find('\0') == std::string::npos;
}

// Accepts a single path component only: unlike safeMemberPath, any slash is refused.
bool safeFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.front() != '-' &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Version and platform become part of folder names.
bool safeWord(const std::string& word) {
    if (word.empty() || word.size() > 40)
        return false;
    // Explicit ASCII ranges keep the test independent of the locale. A slash is outside the set,
    // so a word can't add a folder level.
    for (char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    // Refusing a leading dot also rules out "." and "..". front() is valid here because an empty
    // word was turned away above.
    return word.front() != '.' && word.front() != '-';
}

// Reads one archive member description. A missing key, a value that is not an object and a bad
// field all give nothing, which parseRuntimePlan reports as the same plan error.
std::optional<RuntimePlanMember> planMember(const Json& plan, const char* key) {
    const Json* object = member(plan, key);
    if (!object || !object->is_object())
        return std::nullopt;
    auto path = stringMember(*object, "member");
    auto bytes = integerMember(*object, "bytes");
    auto sha = stringMember(*object, "sha256");
    // The presence tests come first, so short-circuiting keeps the dereferences after them from
    // touching an empty optional.
    if (!path || !bytes || !sha || !safeMemberPath(*path) || *bytes <= 0 || !isDigestText(*sha))
        return std::nullopt;
    return RuntimePlanMember{*path, *bytes, *sha};
}

}  // namespace

std::string RuntimePlan::installedFolderName() const {
    // Using the executable's digest gives different binaries of one version separate folders. The
    // Linux plan above yields "node-v24.19.0-bc17c508ffeed0ec".
    return "node-v" + version + "-" + executable.sha256.substr(0, 16);
}

std::string RuntimePlan::installationRuntimePath() const {
    // A relative path with the platform in place of the digest, for example
    // "runtime/node-v24.19.0-linux-x64/bin/node".
    return "runtime/node-v" + version + "-" + platform + "/bin/node";
}

Result<RuntimePlan> parseRuntimePlan(std::string_view text) {
    auto json = parseJsonObject(text);
    // Text that is not a JSON object gets its own error; an object with missing or unacceptable
    // values gets planError instead.
    if (!json)
        return fail(Error::make("NSCocoaErrorDomain", 3840, "The runtime plan is not a JSON object."));
    RuntimePlan plan;
    auto version = stringMember(*json, "version");
    auto platform = stringMember(*json, "platform");
    auto name = stringMember(*json, "name");
    auto sha = stringMember(*json, "sha256");
    auto bytes = integerMember(*json, "bytes");
    auto executable = planMember(*json, "executable");
    auto license = planMember(*json, "license");
    // Points into json, which therefore has to outlive the loop over the sources.
    const Json* sources = member(*json, "sources");
    if (!version || !platform || !name || !sha || !bytes || !executable || !license || !sources || !sources->is_array())
        return fail(planError());
    // Runs only after every optional is known to be filled. The Linux plan above stops here, since
    // its archive size is 0.
    if (!safeWord(*version) || !safeWord(*platform) || !safeFileName(*name) || !isDigestText(*sha) || *bytes <= 0)
        return fail(planError());
    for (const auto& source : *sources) {
        // An entry that is not an object becomes an empty optional and fails the same test as a
        // missing url. One bad source refuses the whole plan rather than being skipped.
        auto url = source.is_object() ? stringMember(source, "url") : std::nullopt;
        // Only https sources; curl would refuse others, and a leading "-" must never reach its arguments.
        if (!url || url->rfind("https://", 0) != 0)
            return fail(planError());
        // Keeps the order of the JSON array; the region labels are not read.
        plan.sources.push_back(*url);
    }
    plan.version = *version;
    plan.platform = *platform;
    plan.name = *name;
    plan.sha256 = *sha;
    plan.bytes = *bytes;
    plan.executable = *executable;
    plan.license = *license;
    return plan;
}

Result<RuntimePlan> decodeRuntimePlan(std::string_view encoded) {
    auto text = base64Decode(encoded);
    if (!text)
        return fail(Error::make("NSCocoaErrorDomain", 3840, "The runtime plan is not valid base64."));
    // The decoded text stays alive in this function until parsing has returned, as
    // parseRuntimePlan receives only a view.
    return parseRuntimePlan(*text);
}

}  // namespace lirano
