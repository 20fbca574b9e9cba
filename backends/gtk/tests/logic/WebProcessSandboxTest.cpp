// The check before the web engine makes anything: a bubblewrap that cannot
// make its namespaces, or a bus socket its sandbox cannot find, is told
// apart; a sandbox that works, one the user turned off, and a machine
// without bubblewrap are left to WebKit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "WebProcessSandbox.h"

namespace lirano::gtk {
namespace {

namespace fs = std::filesystem;

// Stands in for bubblewrap with small shell scripts in a temporary folder, so each outcome of the
// probe can be produced on any machine with a shell.
class WebProcessSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/lirano-sandbox-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string program(const std::string& name, const std::string& body) const {
        const auto path = folder / name;
        // The temporary stream is closed at the end of this statement. Linux refuses to execute a
        // file that is still open for writing, so the script must be closed before the probe runs
        // it.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    fs::path folder;
};

TEST_F(WebProcessSandbox, TellsWhyTheSandboxCannotStart) {
    const std::string socket = (folder / "bus").string();
    std::ofstream(socket) << "";
    struct Case {
        const char* name;
        std::string bwrap;
        bool disabled;
        std::vector<std::string> buses;
        std::optional<SandboxProblem> problem;
        std::string detail;
    };
    // The detail comes from the script's error output when there is some, and from its exit status
    // when it is silent. Two cases show what is reported regardless of that status: a script that
    // exits with 1 is no problem once the sandbox is turned off, and an escaped bus path is a
    // problem although the script exits with 0.
    const Case cases[] = {
        {"a sandbox that starts", program("works", "exit 0"), false, {"unix:path=" + socket}, std::nullopt, ""},
        {"no namespaces", program("denied", "echo 'bwrap: setting up uid map: Permission denied' >&2; exit 1"), false, {},
         SandboxProblem::NoNamespaces, "bwrap: setting up uid map: Permission denied"},
        {"a silent failure", program("silent", "exit 3"), false, {}, SandboxProblem::NoNamespaces, "ended with status 3"},
        {"turned off by the user", program("off", "exit 1"), true, {}, std::nullopt, ""},
        {"no bubblewrap", (folder / "missing").string(), false, {}, std::nullopt, ""},
        {"an escaped socket path", program("fine", "exit 0"), false,
         {"unix:path=/tmp/home%20%e7%94%a8/.cache/at-spi/bus_0,guid=1"}, SandboxProblem::EscapedBusPath,
         "/tmp/home%20%e7%94%a8/.cache/at-spi/bus_0"},
        {"an abstract socket", program("abstract", "exit 0"), false, {"unix:abstract=/tmp/dbus-%20x"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SandboxProbeSetup setup;
        setup.bwrap = c.bwrap;
        setup.sandboxDisabled = c.disabled;
        setup.busAddresses = c.buses;
        const auto failure = probeWebProcessSandbox(setup);
        // An assertion, because both optionals are dereferenced further down.
        ASSERT_EQ(failure.has_value(), c.problem.has_value()) << c.name;
        if (!failure)
            continue;
        EXPECT_EQ(failure->problem, *c.problem) << c.name;
        // Only a part of the detail has to match, so the probe may put more text around it.
        EXPECT_NE(failure->detail.find(c.detail), std::string::npos) << c.name << ": " << failure->detail;
    }
}

// Only a unix:path address containing a percent escape yields a path. It is returned with its
// escapes undecoded and ends at the comma: "unix:path=/home/a%20b/.cache/at-spi/bus_0,guid=9"
// loses the guid. The abstract address has an escape too, but names no file.
TEST(WebProcessSandboxAddresses, FindsTheSocketPathWebKitWouldUse) {
    EXPECT_EQ(escapedSocketPath("unix:path=/run/user/1000/bus"), std::nullopt);
    EXPECT_EQ(escapedSocketPath("unix:path=/home/a%20b/.cache/at-spi/bus_0,guid=9"),
              std::optional<std::string>("/home/a%20b/.cache/at-spi/bus_0"));
    EXPECT_EQ(escapedSocketPath("unix:abstract=/tmp/%20"), std::nullopt);
    EXPECT_EQ(escapedSocketPath("tcp:host=localhost,port=1"), std::nullopt);
}

}  // namespace
}  // namespace lirano::gtk
