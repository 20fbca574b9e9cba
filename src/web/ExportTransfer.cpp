#include "web/ExportTransfer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Base64.h"
#include "support/Files.h"
#include "support/UserFiles.h"
#include "support/Uuid.h"
#include "web/PageText.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

tl::unexpected<Error> refuse(int code, const char* why) {
    return fail(kExportErrorDomain, code, std::string(kExportRefusedText) + " (" + why + ")");
}

bool allowedExtension(const std::string& extension) {
    const std::string lower = asciiLowercase(extension);
    return lower == "mp3" || lower == "wav" || lower == "flac" || lower == "amss";
}

// A name the panel can offer: valid UTF-8, no NUL (it would cut the name short
// in every C interface below the panel), at most 160 characters.
bool acceptableName(const std::string& name) {
    const auto count = characterCount(name);
    return count && *count <= exportlimits::nameCharacters && name.find('\0') == std::string::npos;
}

Result<ExportOutcome> start(ExportTable& exports, const Json& body, const fs::path& temporaryDirectory) {
    if (exports.size() >= exportlimits::openTransfers)
        return refuse(1, "too many transfers");
    const auto name = stringMember(body, "name");
    if (!name || !acceptableName(*name))
        return refuse(1, "name");
    const auto bytes = integerMember(body, "bytes");
    if (!bytes || *bytes < 1 || *bytes > exportlimits::totalBytes)
        return refuse(1, "bytes");
    const auto digest = stringMember(body, "sha256");
    if (!digest || !isDigestText(*digest))
        return refuse(1, "sha256");

    const std::string component = lastPathComponent(*name);
    if (!allowedExtension(pathExtension(component)))
        return refuse(2, "file type");

    const std::string id = randomUuid();
    auto folder = createPrivateWorkFolder(temporaryDirectory, "export");
    if (!folder)
        return fail(folder.error());
    const fs::path file = *folder / "export.data";
    // A missing staging file only makes the first chunk fail, so the result is not decisive here.
    if (const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)); fd.valid())
        ::fchmod(fd.get(), 0600);

    auto transfer = std::make_shared<ExportTransfer>();
    transfer->file = file;
    transfer->name = component;
    transfer->bytes = *bytes;
    transfer->digest = *digest;
    transfer->sync = std::make_shared<BackgroundSync>(file);
    exports[id] = std::move(transfer);
    return ExportOutcome(Json{{"id", id}});
}

bool writeAllAt(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// Writes the chunk at the accepted length rather than at the file's end, and
// cuts the file back to the accepted length when anything goes wrong: a
// write that failed part-way leaves no stray bytes behind, so the staging
// file always holds exactly the accepted chunks in order.
Status writeChunk(const fs::path& file, std::int64_t received, std::string_view data) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(posixError("cannot open staging file", file, errno));
    bool ok = writeAllAt(fd, data, static_cast<off_t>(received));
    int err = errno;
    const off_t end = static_cast<off_t>(received) + static_cast<off_t>(data.size());
    if (ok) {
        // Bytes past the end can only be the remains of an earlier failed write
        // whose clean-up failed too.
        struct stat info {};
        if (::fstat(fd, &info) != 0 || (info.st_size > end && ::ftruncate(fd, end) != 0)) {
            ok = false;
            err = errno;
        }
    }
    if (!ok)
        ::ftruncate(fd, static_cast<off_t>(received));
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
        ::truncate(file.c_str(), static_cast<off_t>(received));
    }
    if (!ok)
        return fail(posixError("cannot write staging file", file, err));
    return {};
}

// The chunk's bytes: a strict base64 text decoded here, or the bytes the web
// process already decoded from a canonical text. Both forms meet the same
// limits, so the page gets the same answer for the same text either way.
std::optional<std::string> chunkBytes(const Json* data) {
    if (!data)
        return std::nullopt;
    if (data->is_binary()) {
        const auto& bytes = data->get_binary();
        if (bytes.size() > exportlimits::chunkBytes)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (!data->is_string())
        return std::nullopt;
    const auto& text = data->get_ref<const std::string&>();
    if (text.size() > exportlimits::chunkText)
        return std::nullopt;
    // Bounded by the longest text accepted above; handed to the hash whole.
    std::string decoded;
    if (!base64DecodeInto(text, decoded))
        return std::nullopt;
    return decoded;
}

Result<ExportOutcome> chunk(ExportTransfer& transfer, const Json& body) {
    const auto offset = integerMember(body, "offset");
    if (!offset || *offset != transfer.received)
        return refuse(4, "offset");
    auto decoded = chunkBytes(member(body, "data"));
    if (!decoded)
        return refuse(4, "data");
    const std::size_t size = decoded->size();
    if (size < 1 || size > exportlimits::chunkBytes ||
        transfer.received + static_cast<std::int64_t>(size) > transfer.bytes)
        return refuse(4, "chunk size");

    auto written = writeChunk(transfer.file, transfer.received, *decoded);
    if (!written)
        return fail(written.error());
    // The bytes are on disk at `received`; the hash takes them in this same
    // order on its own thread, and "finish" waits for it.
    transfer.hash->update(std::move(*decoded));
    if (transfer.sync)
        transfer.sync->wrote(static_cast<std::int64_t>(size));
    transfer.received += static_cast<std::int64_t>(size);
    return ExportOutcome(Json{{"received", transfer.received}});
}

Result<ExportOutcome> finish(const std::string& id, const ExportTransfer& transfer) {
    if (transfer.received != transfer.bytes)
        return refuse(5, "incomplete");
    if (transfer.hash->hexDigest() != transfer.digest)
        return refuse(5, "digest mismatch");
    return ExportOutcome(ExportReadyToSave{id, transfer});
}

}  // namespace

Result<ExportOutcome> handleExportMessage(ExportTable& exports, const Json& body, const fs::path& temporaryDirectory) {
    const auto op = stringMember(body, "op");
    if (!body.is_object() || !op)
        return refuse(5, "op");
    if (*op == "start")
        return start(exports, body, temporaryDirectory);

    const auto id = stringMember(body, "id");
    if (!id)
        return refuse(3, "id");
    const auto found = exports.find(*id);
    if (found == exports.end())
        return refuse(3, "unknown id");
    // Names are fixed texts; a transfer id from the page only ever selects a
    // registered record, never a path.
    ExportTransfer& transfer = *found->second;
    if (*op == "chunk")
        return chunk(transfer, body);
    if (*op == "finish")
        return finish(*id, transfer);
    if (*op == "cancel") {
        discardExportTransfer(exports, *id);
        return ExportOutcome(Json{{"cancelled", true}});
    }
    return refuse(5, "unknown op");
}

void discardExportTransfer(ExportTable& exports, const std::string& id) {
    const auto found = exports.find(id);
    if (found == exports.end())
        return;
    const auto transfer = found->second;
    exports.erase(found);
    // The hash goes first: nothing of the transfer outlives the call.
    transfer->hash->stop();
    if (transfer->sync)
        transfer->sync->stop();
    removeQuietly(transfer->file.parent_path());
}

Status saveExportToDestination(const ExportTransfer& transfer, const SaveDestination& destination) {
    if (transfer.sync) {
        // A write-back error one of its flushes saw is reported there only;
        // the save's own flush could pass without it.
        transfer.sync->stop();
        if (const auto err = transfer.sync->flushError())
            return fail(posixError("cannot flush staging file", transfer.file, *err));
    }
    return saveUserFileFrom(transfer.file, transfer.bytes, destination, "export");
}

}  // namespace lirano
