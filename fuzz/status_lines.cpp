// Hostile service output dispatched to a launched shell on the fake
// platform: any bytes, split into reads anyhow, framed into status lines and
// handed to receive(). Nothing may crash, hang or throw, and the only origin
// the shell ever accepts is a loopback one that passed the check. The shell
// is launched once and rewound between inputs; the framing alone has its own
// target (status_line_framing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ShellHarness.h"
#include "service/StatusLineFramer.h"

namespace {

using namespace lirano;
using namespace lirano::testing;

ShellHarness& harness() {
    // Kept for the whole run; its folder goes at exit.
    static ShellHarness* shell = [] {
        auto* made = new ShellHarness();
        made->fakes.http.responder = [](const HttpRequest& request) -> Result<HttpResponse> {
            if (request.url.size() % 2)
                return fail("LiranoHttp", 7, "refused");
            return FakeHttpClient::response(200, R"({"attached":true})");
        };
        std::atexit([] { std::filesystem::remove_all(harness().root); });
        made->launch();
        return made;
    }();
    return *shell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    auto& shell = harness();
    // The shell as its launch left it, without launching it again.
    shell.rewind();
    auto& app = *shell.app;

    // The first byte picks the read size, the second the run and the state.
    const std::size_t read = 1 + data[0] % 97;
    const bool startup = data[1] & 1;
    StateForTests::write(app.quit).quitting = data[1] & 2;
    StateForTests::write(app.connection).workspaceLoaded = data[1] & 4;
    shell.fakes.ui.alertsFake.answerWithButton(data[1] & 8 ? 0 : 1);
    shell.fakes.ui.panelsFake.folderScript.push_back(data[1] & 16 ? std::optional<std::filesystem::path>("/tmp/x") : std::nullopt);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    StatusLineReader reader;
    for (std::size_t at = 0; at < bytes.size(); at += read)
        reader.append(bytes.substr(at, read), [&](Json message) {
            if (!message.is_object())
                std::abort();
            app.receive(message, startup);
            shell.drain();
        });
    reader.finish();
    shell.drain();
    shell.fakes.mainQueue.advance(Seconds(40));

    if (app.connection->origin) {
        if (app.connection->origin->scheme() != "http" || app.connection->origin->host() != std::optional<std::string>("127.0.0.1") ||
            !app.connection->origin->port() || app.connection->origin->user() || app.connection->origin->password())
            std::abort();
    }
    for (const auto& process : shell.fakes.fakeProcesses.created)
        if (process->spec().executable != std::filesystem::path("/usr/bin/node"))
            std::abort();
    return 0;
}
