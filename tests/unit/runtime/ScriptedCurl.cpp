#include "ScriptedCurl.h"

#include <atomic>

#include "support/Files.h"

namespace lirano::testing {
namespace {

CurlRequest parseRequest(const std::vector<std::string>& arguments) {
    CurlRequest request;
    request.arguments = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--dump-header" && hasValue)
            request.headerFile = arguments[++i];
        else if (a == "--output" && hasValue)
            request.outputFile = arguments[++i];
        else if (a == "--write-out" && hasValue)
            request.writeOut = arguments[++i];
        else if (a == "--proxy" && hasValue)
            request.proxy = arguments[++i];
        else if (a == "--noproxy" && hasValue) {
            request.noProxy = arguments[++i] == "*";
        } else if (a == "--range" && hasValue) {
            const auto& r = arguments[++i];
            const auto dash = r.find('-');
            request.range = std::make_pair(std::stoll(r.substr(0, dash)), std::stoll(r.substr(dash + 1)));
        }
    }
    if (!arguments.empty())
        request.url = arguments.back();
    return request;
}

// A curl that has finished by the time launch returns, as a very fast one would.
class ScriptedCurlProcess final : public ChildProcess {
public:
    ScriptedCurlProcess(ProcessSpec spec, ScriptedLauncher& owner) : spec_(std::move(spec)), owner_(owner) {}

    Status launch() override {
        if (owner_.launchError)
            return fail(*owner_.launchError);
        // One transfer per "--next" group, one after another, as curl runs them.
        std::vector<std::vector<std::string>> groups(1);
        bool failEarly = false;
        for (const auto& argument : spec_.arguments) {
            if (argument == "--next")
                groups.emplace_back();
            else if (argument == "--fail-early")
                failEarly = true;
            else
                groups.back().push_back(argument);
        }
        int exitStatus = 0;
        for (const auto& group : groups) {
            auto request = parseRequest(group);
            request.fileSizeLimit = spec_.fileSizeLimit;
            request.failEarly = failEarly;
            owner_.record(request);
            CurlReply reply = owner_.curl ? owner_.curl(request) : CurlReply{"", "", 7};
            // As the kernel would: the body stops at the size limit and curl dies of SIGXFSZ.
            const bool overLimit = spec_.fileSizeLimit && reply.body.size() > *spec_.fileSizeLimit;
            if (overLimit) {
                reply.body.resize(static_cast<std::size_t>(*spec_.fileSizeLimit));
                reply.exitStatus = 128 + 25;
            }
            // "-" is curl's standard output; a file would count against the size limit like the body.
            if (request.headerFile == "-") {
                if (spec_.onStandardOutput && !reply.headers.empty())
                    spec_.onStandardOutput(reply.headers);
            } else if (!reply.headers.empty()) {
                (void)writePrivateFile(request.headerFile, reply.headers);
            }
            if (!reply.body.empty())
                (void)writePrivateFile(request.outputFile, reply.body);
            exitStatus = reply.exitStatus;
            if (overLimit)
                break;  // killed: nothing more is written
            if (request.writeOut && spec_.onStandardOutput) {
                auto text = *request.writeOut;
                if (const auto at = text.find("%{exitcode}"); at != std::string::npos)
                    text.replace(at, 11, std::to_string(exitStatus));
                spec_.onStandardOutput(text);
            }
            if (failEarly && exitStatus != 0)
                break;
        }
        if (spec_.onStandardOutput)
            spec_.onStandardOutput(std::string_view());
        status_ = exitStatus;
        if (spec_.onTermination)
            spec_.onTermination(exitStatus);
        return {};
    }
    bool running() const override { return false; }
    void terminate() override {}
    void kill() override {}
    int processIdentifier() const override { return 0; }
    std::optional<int> terminationStatus() const override { return status_; }
    const ProcessSpec& spec() const override { return spec_; }

private:
    ProcessSpec spec_;
    ScriptedLauncher& owner_;
    std::optional<int> status_;
};

}  // namespace

std::string responseHead(int status, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [name, value] : fields)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

CurlReply serveFrom(const std::string& file, const CurlRequest& request) {
    const auto size = static_cast<long long>(file.size());
    if (!request.range)
        return {responseHead(200, {{"Content-Length", std::to_string(size)}}), file, 0};
    const auto [start, requestedEnd] = *request.range;
    const long long end = std::min(requestedEnd, size - 1);
    return {responseHead(206, {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                     std::to_string(size)}}),
            file.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1)), 0};
}

CurlReply statusReply(int status) {
    // curl --fail: no body kept, exit 22.
    return {responseHead(status), "", 22};
}

std::shared_ptr<ChildProcess> ScriptedLauncher::create(ProcessSpec spec) {
    if (spec.executable == "/usr/bin/curl")
        return std::make_shared<ScriptedCurlProcess>(std::move(spec), *this);
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> line{spec.executable.string()};
        line.insert(line.end(), spec.arguments.begin(), spec.arguments.end());
        others_.push_back(std::move(line));
    }
    return real_.create(std::move(spec));
}

std::vector<std::string> ScriptedLauncher::requestedUrls() const {
    std::vector<std::string> urls;
    for (const auto& r : requests())
        urls.push_back(r.url);
    return urls;
}

}  // namespace lirano::testing
