// Hostile save-channel traffic: the input drives starts, chunks (in order or
// not, duplicated, overrunning, corrupted base64), finishes, cancels and raw
// JSON bodies. After every message the staging file of each transfer holds
// exactly the accepted bytes in order, the running digest is theirs, a
// refusal changed nothing, and no file exists outside the staging folders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "support/Base64.h"
#include "support/Files.h"
#include "support/Sha256.h"
#include "web/ExportTransfer.h"

namespace {

using namespace lirano;

// One folder serves every input of the process, so each run has to leave it empty for the next.
// The path is allocated and never freed because the exit handler calls this function again: a
// static path object would finish construction after the handler was registered, and so be
// destroyed before it ran.
const std::filesystem::path& scratch() {
    static const std::filesystem::path* folder = [] {
        auto made = createPrivateWorkFolder(temporaryDirectory(), "fuzz-export");
        if (!made)
            std::abort();
        auto* path = new std::filesystem::path(*made);
        std::atexit([] { removeQuietly(scratch()); });
        return path;
    }();
    return *folder;
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    // Exhausted input reads as zeros, so a message begun on the last byte is still built in full.
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::string text(std::size_t most) {
        const std::size_t length = std::min<std::size_t>(byte() % (most + 1), size_ - at_);
        std::string out(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The step of 31 is odd, so the pattern repeats only after 256 bytes: seed 5 gives 5, 36, 67. A
// piece written at the wrong place therefore shows up in the comparison unless it is off by a
// multiple of 256.
std::string content(std::size_t size, std::uint8_t seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 + seed);
    return bytes;
}

struct Model {
    std::string declared;  // what the page means to send
    std::string accepted;  // what the shell accepted so far
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = scratch();
    Input in(data, size);
    ExportTable exports;
    std::map<std::string, Model> models;
    std::string lastId = "none";

    for (int step = 0; in.more() && step < 64; ++step) {
        const std::uint8_t kind = in.byte();
        Json body;
        std::string declared;
        std::string id = lastId;
        // The top bit redirects the message from the latest transfer to any open one. With three
        // open, 0xB1 is a finish (177 % 7 = 2) for the one at index 11 % 3 = 2.
        if (!exports.empty() && (kind & 0x80))
            id = std::next(exports.begin(), (kind >> 4) % exports.size())->first;
        switch (kind % 7) {
        case 0: {
            const std::size_t length = in.word() % 5000;
            declared = content(length, in.byte());
            std::string digest = Sha256::hexOf(declared);
            // X is no hex digit, so such a digest can match no content.
            if (in.byte() % 4 == 0)
                digest[in.byte() % 64] = 'X';
            std::string name = in.byte() % 3 ? "Song.mp3" : in.text(24);
            // One size in five is unrelated to the content and runs from -100 to 65435, which
            // covers negative, zero and mismatched declarations.
            body = Json{{"op", "start"}, {"name", name}, {"bytes", in.byte() % 5 ? Json(length) : Json(in.word() - 100)},
                        {"sha256", digest}};
            break;
        }
        case 1: {
            const auto model = models.find(id);
            const std::string intended = model != models.end() ? model->second.declared : std::string();
            const std::size_t received = model != models.end() ? model->second.accepted.size() : 0;
            std::int64_t offset = static_cast<std::int64_t>(received);
            switch (in.byte() % 5) {
            case 0: offset += 1; break;
            case 1: offset -= 1; break;
            case 2: offset = in.word(); break;
            default: break;
            }
            const std::size_t length = in.word() % 3000;
            // Stray bytes or an inflated declared size can carry the accepted count past the
            // intended content, where substr would throw.
            std::string piece = received <= intended.size() ? intended.substr(received, length) : std::string();
            if (in.byte() % 4 == 0)
                piece += in.text(8);
            std::string text = base64Encode(piece);
            switch (in.byte() % 6) {
            // The replaced character may still be valid base64 for other bytes, so acceptance
            // alone does not mean the piece arrived as cut.
            case 0: if (!text.empty()) text[in.byte() % text.size()] = static_cast<char>(in.byte()); break;
            case 1: text.insert(text.size() / 2, "\n"); break;
            case 2: text = in.text(40); break;
            default: break;
            }
            body = Json{{"op", "chunk"}, {"id", id}, {"offset", offset}, {"data", text}};
            break;
        }
        case 2: body = Json{{"op", "finish"}, {"id", id}}; break;
        case 3: body = Json{{"op", "cancel"}, {"id", id}}; break;
        case 4: body = Json{{"op", in.text(8)}, {"id", id}}; break;
        case 5: {
            auto parsed = parseJson(in.text(64));
            body = parsed ? *parsed : Json::object();
            break;
        }
        // The offset is a floating-point number even when whole: word 3 gives 1.5, word 4 gives
        // 2.0.
        default: body = Json{{"op", "chunk"}, {"id", id}, {"offset", in.word() * 0.5}, {"data", in.text(32)}}; break;
        }

        // Taken before the call, since a refusal is judged against it. The digest is read here
        // while chunks are still to come, so hexDigest() must leave the running hash usable.
        std::map<std::string, std::pair<std::int64_t, std::string>> before;
        for (const auto& [key, transfer] : exports)
            before[key] = {transfer->received, transfer->hash->hexDigest()};
        auto outcome = handleExportMessage(exports, body, folder);

        check(exports.size() <= exportlimits::openTransfers);
        // Only a start may answer with an id; on any other reply this would reset the model to no
        // accepted bytes.
        if (outcome && std::holds_alternative<Json>(*outcome) && std::get<Json>(*outcome).contains("id")) {
            lastId = std::get<Json>(*outcome).at("id").get<std::string>();
            models[lastId] = Model{declared, ""};
        }
        // Models follow the table before the checks below look them up. A finished transfer must
        // thus still be in the table when it is handed over for saving, or at() throws.
        for (auto it = models.begin(); it != models.end();)
            it = exports.count(it->first) ? std::next(it) : models.erase(it);
        if (outcome && std::holds_alternative<Json>(*outcome) && std::get<Json>(*outcome).contains("received")) {
            auto& model = models.at(body.at("id").get<std::string>());
            // The model grows by what the sent text decodes to, not by the piece it was made from,
            // because the text may have been altered.
            std::string decoded;
            check(base64DecodeInto(body.at("data").get<std::string>(), decoded));
            model.accepted += decoded;
        } else if (outcome && std::holds_alternative<ExportReadyToSave>(*outcome)) {
            const auto& ready = std::get<ExportReadyToSave>(*outcome);
            check(ready.transfer.received == ready.transfer.bytes);
            check(Sha256::hexOf(models.at(ready.id).accepted) == ready.transfer.digest);
        } else if (!outcome) {
            for (const auto& [key, transfer] : exports)
                check(before.count(key) && before[key].first == transfer->received &&
                      before[key].second == transfer->hash->hexDigest());
        }
        for (const auto& [key, transfer] : exports) {
            const auto& model = models.at(key);
            // Each staging file sits exactly two levels down, in a folder of its own below the
            // scratch folder.
            check(transfer->file.parent_path().parent_path() == folder);
            check(transfer->received == static_cast<std::int64_t>(model.accepted.size()));
            check(transfer->received <= transfer->bytes);
            check(transfer->hash->hexDigest() == Sha256::hexOf(model.accepted));
            check(readWholeFile(transfer->file) == model.accepted);
        }
    }

    // The ids are copied first so that discarding can change the table while nothing iterates over
    // it.
    std::vector<std::string> ids;
    for (const auto& [key, transfer] : exports)
        ids.push_back(key);
    for (const auto& key : ids)
        discardExportTransfer(exports, key);
    // The table is still alive here, so the folders must have been removed by finishes, cancels,
    // refusals and discards themselves, not by a destructor.
    check(std::filesystem::is_empty(folder));
    return 0;
}
