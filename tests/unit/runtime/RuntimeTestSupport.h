#pragma once
// Test material for runtime provisioning, made at test time: a private
// folder, a stand-in Node.js archive packed with the real tar, the plan that
// describes it, and an application bundle around a desktop.json.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Json.h"
#include "support/Sha256.h"

namespace lirano::testing {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    TempFolder() { path = *createPrivateWorkFolder(temporaryDirectory(), "runtime-test"); }
    ~TempFolder() { removeQuietly(path); }
};

inline std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; i += 8) {
        const auto word = generator();
        for (std::size_t k = 0; k < 8 && i + k < count; ++k)
            bytes[i + k] = static_cast<char>((word >> (8 * k)) & 0xFF);
    }
    return bytes;
}

inline std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string sha(const std::string& bytes) { return Sha256::hexOf(bytes); }

struct TestRuntime {
    std::string platform = "linux-x64";
    std::string node;     // the stand-in executable's bytes
    std::string license;  // the licence text
    fs::path archive;     // node-v24.19.0-<platform>.tar.gz
    std::string archiveBytes;

    std::string top() const { return "node-v24.19.0-" + platform; }
    std::string name() const { return top() + ".tar.gz"; }

    Json plan(const std::vector<std::string>& sources) const {
        Json list = Json::array();
        for (const auto& url : sources)
            list.push_back({{"region", "test"}, {"url", url}});
        return Json{{"schema", "music.node-runtime/v1"},
                    {"version", "24.19.0"},
                    {"platform", platform},
                    {"name", name()},
                    {"sha256", sha(archiveBytes)},
                    {"bytes", archiveBytes.size()},
                    {"executable", {{"member", top() + "/bin/node"}, {"bytes", node.size()}, {"sha256", sha(node)}}},
                    {"sources", list},
                    {"license", {{"member", top() + "/LICENSE"}, {"bytes", license.size()}, {"sha256", sha(license)}}}};
    }
    std::string planText(const std::vector<std::string>& sources) const { return plan(sources).dump(); }
    std::string installedFolder() const { return "node-v24.19.0-" + sha(node).substr(0, 16); }
};

// Packs a stand-in runtime of `nodeBytes` random bytes with the real tar (gzip -1, the payload is incompressible).
inline TestRuntime makeTestRuntime(const fs::path& folder, std::size_t nodeBytes, unsigned seed = 7) {
    TestRuntime runtime;
    runtime.node = randomBytes(nodeBytes, seed);
    runtime.license = "Node.js is licensed for use as follows:\n" + std::string(200, 'x') + "\n";
    const fs::path source = folder / "archive-source";
    writeFile(source / runtime.top() / "bin" / "node", runtime.node);
    fs::permissions(source / runtime.top() / "bin" / "node", fs::perms(0755));
    writeFile(source / runtime.top() / "LICENSE", runtime.license);
    writeFile(source / runtime.top() / "README.md", "not unpacked\n");
    runtime.archive = folder / runtime.name();
    const std::string command = "/usr/bin/tar -cf - -C '" + source.string() + "' " + runtime.top() + " | gzip -1 > '" +
                                runtime.archive.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot pack the test archive");
    runtime.archiveBytes = readFile(runtime.archive);
    return runtime;
}

// An application bundle "Test.app" with Contents/Resources/desktop.json and,
// when given, Contents/Helpers/node. Returns the resources folder.
inline fs::path makeBundle(const fs::path& folder, const Json& desktop, const std::optional<std::string>& helperNode,
                           const std::string& license) {
    const fs::path contents = folder / "Test.app" / "Contents";
    writeFile(contents / "Resources" / "desktop.json", desktop.dump());
    writeFile(contents / "Resources" / "Node-LICENSE.txt", license);
    fs::create_directories(contents / "Helpers");
    if (helperNode) {
        writeFile(contents / "Helpers" / "node", *helperNode);
        fs::permissions(contents / "Helpers" / "node", fs::perms(0755));
    }
    return contents / "Resources";
}

inline Json separateDelivery() { return Json{{"schema", "music.desktop-shell/v1"}, {"node_delivery", "separate/v1"}}; }

}  // namespace lirano::testing
