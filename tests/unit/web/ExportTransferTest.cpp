/*
 * Exercises the message protocol that carries an exported file over in chunks: start declares a
 * name, size and SHA-256, chunk appends bytes at the accepted length, finish checks the whole, and
 * cancel drops it. The fixture builds these JSON messages and passes them to handleExportMessage()
 * with one table of transfers and one temporary folder. Tests check the answer and also the state
 * behind it: the received count, the staging file with its modes, and the threads that hash and
 * flush it. A finished transfer stays in the table, and saveExportToDestination() then writes its
 * staging file to the chosen place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/Base64.h"
#include "support/Files.h"
#include "support/Sha256.h"
#include "web/ExportTransfer.h"
#include "web/PageMessageBytes.h"
#include "web/PageText.h"
#include "ThreadCount.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

// Ties a private folder to the life of one test. The destructor also runs when an ASSERT ends the
// test early, so a failing test cleans up as well.
class TemporaryFolder {
public:
    TemporaryFolder() : path_(*createPrivateWorkFolder(temporaryDirectory(), "test-export")) {}
    ~TemporaryFolder() { removeQuietly(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Gives the same bytes for the same size and seed. The i >> 9 term raises the values by one after
// each 512 bytes; without it they would repeat every 256 positions. With seed 1, byte 0 is 7, byte
// 1 is 131 + 7 = 138, and byte 512 is 8.
std::string patterned(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return bytes;
}

// lstat does not follow a symbolic link, so the mode is that of the entry itself, and the mask
// drops the file type. If lstat fails, the zeroed struct makes the result 0 after the failure has
// been reported.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

class ExportTransferTest : public ::testing::Test {
protected:
    // All messages of a test go to the same table and folder, so consecutive calls form one
    // conversation.
    Result<ExportOutcome> send(const Json& body) { return handleExportMessage(exports, body, temp.path()); }

    // Size and digest are given apart from any content, so a test can declare values that its
    // chunks will not match.
    Json startBody(std::int64_t bytes, const std::string& digest, const std::string& name = "Song.mp3") {
        return Json{{"op", "start"}, {"name", name}, {"bytes", bytes}, {"sha256", digest}};
    }

    // Declares the true size and digest of the content but sends none of it; the chunks have to
    // follow. The id returned is the one that later messages must name.
    std::string startTransfer(const std::string& content, const std::string& name = "Song.mp3") {
        auto started = send(startBody(static_cast<std::int64_t>(content.size()), Sha256::hexOf(content), name));
        EXPECT_TRUE(started) << (started ? "" : started.error().description);
        return std::get<Json>(*started).at("id").get<std::string>();
    }

    // The offset is the caller's choice, so a test can send one that is stale or too far ahead.
    Result<ExportOutcome> sendChunk(const std::string& id, std::int64_t offset, std::string_view bytes) {
        return send(Json{{"op", "chunk"}, {"id", id}, {"offset", offset}, {"data", base64Encode(bytes)}});
    }
    // As the window hands a chunk over: the bytes its canonical text encodes.
    // As the bytes of a canonical base64 text, or with `typedArray` of a Uint8Array.
    Result<ExportOutcome> sendBytes(const std::string& id, std::int64_t offset, std::string_view bytes,
                                    bool typedArray = false) {
        Json::binary_t data(Json::binary_t::container_type(bytes.begin(), bytes.end()));
        // Without a subtype the value stands for the bytes of a base64 text; the subtype marks
        // bytes that came from a Uint8Array.
        if (typedArray)
            data.set_subtype(kTypedArrayBytes);
        return send(Json{{"op", "chunk"}, {"id", id}, {"offset", offset}, {"data", Json::binary(std::move(data))}});
    }

    // The reply gives the running total, which is also the next offset to send: after 262144 bytes
    // at offset 0 it is 262144.
    std::int64_t receivedReply(const Result<ExportOutcome>& outcome) {
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().description);
        return std::get<Json>(*outcome).at("received").get<std::int64_t>();
    }

    // The codes as the tests below use them: 1 for a bad start value or too many open transfers, 2
    // for a name without an accepted extension, 3 for an id not in the table, 4 for a bad chunk, 5
    // for a finish that does not add up or an unknown op. The ASSERT leaves this helper alone, so
    // the calling test goes on after a failure.
    static void expectRefused(const Result<ExportOutcome>& outcome, int code, const std::string& label = "") {
        ASSERT_FALSE(outcome) << label;
        EXPECT_EQ(outcome.error().domain, kExportErrorDomain) << label;
        EXPECT_EQ(outcome.error().code, code) << label;
    }

    // The id has to be in the table, as at() throws otherwise. A file that cannot be read gives a
    // text that makes the comparison fail visibly.
    std::string staged(const std::string& id) { return readWholeFile(exports.at(id)->file).value_or("<missing>"); }

    // Declared before the table and therefore destroyed after it: the transfers are gone before
    // their folder is removed.
    TemporaryFolder temp;
    ExportTable exports;
};

TEST_F(ExportTransferTest, StartChecksEachDeclaredValue) {
    const std::string digest = Sha256::hexOf("x");
    std::string upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 153 + 2 + 5 makes 160 characters, while in UTF-8 the two Chinese characters take three bytes
    // each, for 164 bytes. The name is accepted, so the limit does not count bytes.
    const std::string longest = std::string(153, 'a') + "歌曲.flac";  // 160 characters, more bytes
    struct Case {
        const char* label;
        Json body;
        int code;  // 0: accepted
    };
    // The largest size is 200 * 1048576 = 209715200 bytes, and one more is refused. A double
    // passes if it is a whole number, so 1024.0 is accepted and 10.5 is not; a boolean does not
    // count as a number. Names that are missing, malformed or too long get code 1, while
    // well-formed ones without an accepted extension get 2. Just the last path component is looked
    // at, so "a.mp3/readme" has no extension, and ".mp3" counts as a name without one.
    const Case cases[] = {
        {"largest size", startBody(209715200, digest), 0},
        {"one byte", startBody(1, digest), 0},
        {"size as integral double", Json{{"op", "start"}, {"name", "a.mp3"}, {"bytes", 1024.0}, {"sha256", digest}}, 0},
        {"too large", startBody(209715201, digest), 1},
        {"zero", startBody(0, digest), 1},
        {"negative", startBody(-5, digest), 1},
        {"fractional", Json{{"op", "start"}, {"name", "a.mp3"}, {"bytes", 10.5}, {"sha256", digest}}, 1},
        {"not a number", Json{{"op", "start"}, {"name", "a.mp3"}, {"bytes", std::nan("")}, {"sha256", digest}}, 1},
        {"infinite", Json{{"op", "start"}, {"name", "a.mp3"}, {"bytes", INFINITY}, {"sha256", digest}}, 1},
        {"size as text", Json{{"op", "start"}, {"name", "a.mp3"}, {"bytes", "10"}, {"sha256", digest}}, 1},
        {"size as boolean", Json{{"op", "start"}, {"name", "a.mp3"}, {"bytes", true}, {"sha256", digest}}, 1},
        {"size missing", Json{{"op", "start"}, {"name", "a.mp3"}, {"sha256", digest}}, 1},
        {"upper-case digest", startBody(10, upper), 1},
        {"short digest", startBody(10, digest.substr(1)), 1},
        {"digest missing", Json{{"op", "start"}, {"name", "a.mp3"}, {"bytes", 10}}, 1},
        {"name missing", Json{{"op", "start"}, {"bytes", 10}, {"sha256", digest}}, 1},
        {"name as number", Json{{"op", "start"}, {"name", 5}, {"bytes", 10}, {"sha256", digest}}, 1},
        {"name of 160 characters", startBody(10, digest, longest), 0},
        {"name of 161 characters", startBody(10, digest, "b" + longest), 1},
        {"name not UTF-8", startBody(10, digest, "So\xffng.mp3"), 1},
        {"name with NUL", startBody(10, digest, std::string("a\0b.mp3", 7)), 1},
        {"text file", startBody(10, digest, "notes.txt"), 2},
        {"no extension", startBody(10, digest, "Song"), 2},
        {"hidden name only", startBody(10, digest, ".mp3"), 2},
        {"parent folder", startBody(10, digest, ".."), 2},
        {"slashes only", startBody(10, digest, "///"), 2},
        {"empty name", startBody(10, digest, ""), 2},
        {"extension in a folder name only", startBody(10, digest, "a.mp3/readme"), 2},
    };
    for (const auto& c : cases) {
        auto outcome = send(c.body);
        if (c.code == 0) {
            ASSERT_TRUE(outcome) << c.label << ": " << outcome.error().description;
            // Dropped at once, so that the limit on open transfers does not refuse a later row and
            // the table is empty after accepted and refused rows alike.
            discardExportTransfer(exports, std::get<Json>(*outcome).at("id").get<std::string>());
        } else {
            expectRefused(outcome, c.code, c.label);
        }
        EXPECT_TRUE(exports.empty()) << c.label;
    }
    // Nothing refused left a staging folder behind.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ExportTransferTest, StartKeepsOnlyTheLastComponentAndStagesPrivately) {
    struct Case {
        const char* sent;
        const char* offered;
    };
    // Leading folders are cut off, whether the path climbs upwards or is absolute, and a trailing
    // slash is ignored: "albums/Live.FLAC/" gives "Live.FLAC". Extensions in upper case are
    // accepted and kept as sent.
    const Case cases[] = {
        {"mix/Take 1.WAV", "Take 1.WAV"},
        {"../../../etc/Song.mp3", "Song.mp3"},
        {"/etc/cron.d/Work.amss", "Work.amss"},
        {"albums/Live.FLAC/", "Live.FLAC"},
    };
    for (const auto& c : cases) {
        const std::string id = startTransfer("abc", c.sent);
        const auto& transfer = *exports.at(id);
        EXPECT_EQ(transfer.name, c.offered);
        // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(id.size(), 36u);
        const fs::path folder = transfer.file.parent_path();
        EXPECT_EQ(folder.parent_path(), temp.path()) << c.sent;
        EXPECT_EQ(folder.filename().string().rfind("lirano-export-", 0), 0u);
        EXPECT_NE(folder.filename().string().find(id), 0u);  // a second, independent UUID
        EXPECT_EQ(transfer.file.filename(), "export.data");
        // The folder and the file give no permissions to group or others while the export waits to
        // be saved.
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(transfer.file), 0600u);
        EXPECT_EQ(fs::file_size(transfer.file), 0u);
        // Discarding has to remove the folder on disk and not just the entry in the table.
        discardExportTransfer(exports, id);
        EXPECT_FALSE(fs::exists(folder));
    }
}

// A refused third start leaves the two open transfers alone. Cancelling one frees its place at
// once, so the same start then succeeds.
TEST_F(ExportTransferTest, AtMostTwoTransfersAreOpen) {
    const std::string first = startTransfer("one");
    startTransfer("two");
    expectRefused(send(startBody(3, Sha256::hexOf("x"))), 1);
    auto cancelled = send(Json{{"op", "cancel"}, {"id", first}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(std::get<Json>(*cancelled), (Json{{"cancelled", true}}));
    EXPECT_TRUE(send(startBody(3, Sha256::hexOf("x"))));
}

TEST_F(ExportTransferTest, ChunksAreRefusedAtTheRightStepAndTheTransferStaysUsable) {
    const std::string content = patterned(300000, 1);  // two chunks: 262144 + 37856
    const std::string id = startTransfer(content);
    const std::string first = content.substr(0, 262144);
    const std::string second = content.substr(262144);
    EXPECT_EQ(receivedReply(sendChunk(id, 0, first)), 262144);

    // Three bytes more than a chunk may hold. Its base64 text has 349532 characters, well below
    // the 524292 of the "text too long" row, so this row tries a text of moderate length whose
    // decoded size is over the limit.
    const std::string tooBig = patterned(262147, 2);
    struct Case {
        const char* label;
        Json body;
    };
    // The next offset wanted is 262144. The "out of order" row would leave a gap of one byte,
    // 262144.5 is refused and not rounded, and "overrun" would end at 300001 of 300000 declared
    // bytes. Base64 counts in its canonical form alone, so a line break or absent padding is
    // refused as well.
    const Case cases[] = {
        {"duplicate", Json{{"op", "chunk"}, {"id", id}, {"offset", 0}, {"data", base64Encode(first)}}},
        {"out of order", Json{{"op", "chunk"}, {"id", id}, {"offset", 262145}, {"data", base64Encode("a")}}},
        {"offset missing", Json{{"op", "chunk"}, {"id", id}, {"data", base64Encode("a")}}},
        {"fractional offset", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144.5}, {"data", base64Encode("a")}}},
        {"offset as text", Json{{"op", "chunk"}, {"id", id}, {"offset", "262144"}, {"data", base64Encode("a")}}},
        {"overrun", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}, {"data", base64Encode(second + "!")}}},
        {"empty data", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}, {"data", ""}}},
        {"line break", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}, {"data", "YWJj\nZGVm"}}},
        {"unpadded", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}, {"data", "YWI"}}},
        {"data as array", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}, {"data", Json::array({1, 2})}}},
        {"data missing", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}}},
        {"text too long", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}, {"data", std::string(524292, 'A')}}},
        {"decodes past 256 KiB", Json{{"op", "chunk"}, {"id", id}, {"offset", 262144}, {"data", base64Encode(tooBig)}}},
    };
    for (const auto& c : cases) {
        expectRefused(send(c.body), 4, c.label);
        // The count and the file have to move together: the count is the next offset accepted, so
        // if it ran ahead of the file or behind it, later chunks would land in the wrong place.
        EXPECT_EQ(exports.at(id)->received, 262144) << c.label;
        EXPECT_EQ(staged(id), first) << c.label;
    }
    // An early finish does not end the transfer: the missing chunk is accepted right after it.
    expectRefused(send(Json{{"op", "finish"}, {"id", id}}), 5, "finish before the last chunk");
    EXPECT_EQ(receivedReply(sendChunk(id, 262144, second)), 300000);
    EXPECT_EQ(staged(id), content);

    auto finished = send(Json{{"op", "finish"}, {"id", id}});
    ASSERT_TRUE(finished);
    // A successful finish answers with the ExportReadyToSave alternative instead of JSON. The
    // transfer stays in the table, so it can still be looked up by its id below.
    const auto& ready = std::get<ExportReadyToSave>(*finished);
    EXPECT_EQ(ready.id, id);
    EXPECT_EQ(ready.transfer.bytes, 300000);
    EXPECT_EQ(ready.transfer.digest, Sha256::hexOf(content));
    EXPECT_EQ(ready.transfer.file, exports.at(id)->file);
}

// The window hands chunk data over as bytes (of a text or of a Uint8Array),
// other callers as text; the same chunk gets the same answer and leaves the
// same staging every way.
TEST_F(ExportTransferTest, AChunkAsBytesGetsTheAnswerOfItsText) {
    const std::string content = patterned(300000, 4);
    const std::string first = content.substr(0, 262144);
    struct Case {
        const char* label;
        std::int64_t offset;
        std::string bytes;
    };
    // The order of the rows matters, because both transfers carry their state from one to the
    // next. Once "first chunk" is in, the wanted offset is 262144: sending offset 0 again is a
    // duplicate, 262145 is one byte ahead, and the rest with one byte added passes the declared
    // 300000.
    const Case cases[] = {
        {"empty", 0, ""},
        {"past 256 KiB", 0, patterned(262145, 4)},
        {"first chunk", 0, first},
        {"same chunk again", 0, first},
        {"ahead", 262145, content.substr(262144)},
        {"overrun", 262144, content.substr(262144) + "!"},
        {"the rest", 262144, content.substr(262144)},
    };
    for (const bool typedArray : {false, true}) {
        SCOPED_TRACE(typedArray ? "a Uint8Array" : "a text's bytes");
        const std::string asText = startTransfer(content);
        const std::string asBytes = startTransfer(content);
        for (const auto& c : cases) {
            auto text = sendChunk(asText, c.offset, c.bytes);
            auto bytes = sendBytes(asBytes, c.offset, c.bytes, typedArray);
            ASSERT_EQ(bool(text), bool(bytes)) << c.label;
            if (text) {
                EXPECT_EQ(std::get<Json>(*text), std::get<Json>(*bytes)) << c.label;
            } else {
                EXPECT_EQ(text.error().code, bytes.error().code) << c.label;
            }
            EXPECT_EQ(exports.at(asText)->received, exports.at(asBytes)->received) << c.label;
            EXPECT_EQ(staged(asText), staged(asBytes)) << c.label;
        }
        EXPECT_EQ(staged(asBytes), content);
        EXPECT_TRUE(send(Json{{"op", "finish"}, {"id", asBytes}}));
        // Two open transfers are the limit, so both have to go before the second pass can start
        // its own pair.
        discardExportTransfer(exports, asBytes);
        discardExportTransfer(exports, asText);
    }
}

// With several chunks on their way and the hash behind, the staging file and
// the count move only by chunks at exactly the accepted length; a stale or a
// future offset is refused and changes nothing, and the digest at "finish"
// is that of the chunks in order.
TEST_F(ExportTransferTest, WithChunksInFlightOnlyTheNextOffsetIsTakenAndOnlyOnce) {
    constexpr std::size_t kChunk = 262144;
    const std::string content = patterned(5 * kChunk + 100, 6);
    // There are six pieces: 0 to 4 are full chunks, and substr cuts piece 5 down to the 100 bytes
    // that are left.
    const auto piece = [&](std::size_t index) { return content.substr(index * kChunk, kChunk); };
    const std::string id = startTransfer(content);
    auto hash = exports.at(id)->hash;
    // Holds the hash back so that accepted chunks pile up in its queue. The replies below must
    // come without waiting for it.
    hash->pause();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(receivedReply(sendBytes(id, static_cast<std::int64_t>(i * kChunk), piece(i))),
                  static_cast<std::int64_t>((i + 1) * kChunk));
    EXPECT_EQ(hash->waiting(), 3u) << "the hash is behind";

    struct Case {
        const char* label;
        std::int64_t offset;
        std::string bytes;
    };
    // Each offset is wrong against 3 * 262144 = 786432, the next one wanted. The last two rows
    // miss it by a single byte on either side.
    const Case refused[] = {
        {"the first chunk again", 0, piece(0)},
        {"the last accepted chunk again", 2 * kChunk, piece(2)},
        {"one chunk ahead", 4 * kChunk, piece(4)},
        {"one byte ahead", 3 * kChunk + 1, piece(3)},
        {"one byte back", 3 * kChunk - 1, piece(3)},
    };
    for (const auto& c : refused) {
        expectRefused(sendBytes(id, c.offset, c.bytes), 4, c.label);
        expectRefused(sendChunk(id, c.offset, c.bytes), 4, c.label);
        EXPECT_EQ(exports.at(id)->received, static_cast<std::int64_t>(3 * kChunk)) << c.label;
        EXPECT_EQ(staged(id), content.substr(0, 3 * kChunk)) << c.label;
        // A refused chunk must not enter the hash's queue either, or the digest at finish would
        // cover bytes that are not in the file.
        EXPECT_EQ(hash->waiting(), 3u) << c.label;
    }

    // finish needs the digest of all the bytes received, so the hash has to be running again by
    // then.
    hash->resume();
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_TRUE(sendBytes(id, static_cast<std::int64_t>(i * kChunk), piece(i)));
    auto finished = send(Json{{"op", "finish"}, {"id", id}});
    ASSERT_TRUE(finished);
    EXPECT_EQ(hash->hexDigest(), Sha256::hexOf(content));
    EXPECT_EQ(staged(id), content);
}

TEST_F(ExportTransferTest, ACancelWhileTheHashIsBehindLeavesNoStagingAndNoThread) {
    const auto threads = testing::threadsOfThisProcess;
    // Taken before the transfer starts, as the base for the thread counts that follow.
    const auto before = threads();
    const std::string content = patterned(3 * 262144, 8);
    const std::string id = startTransfer(content);
    // A shared pointer of the test's own: the cancel removes the transfer from the table, and the
    // hash is still questioned after that.
    auto hash = exports.at(id)->hash;
    const fs::path folder = exports.at(id)->file.parent_path();
    hash->pause();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(sendBytes(id, static_cast<std::int64_t>(i * 262144), content.substr(i * 262144, 262144)));
    EXPECT_EQ(hash->waiting(), 3u);
    // The one extra thread is the hash. Three chunks make 768 KiB, well short of the 16 MiB at
    // which flushing begins, so there is no flush thread yet.
    EXPECT_EQ(threads(), before + 1);

    // The thread to be ended is paused and has three chunks waiting, so this covers a cancel in
    // the middle of the work.
    auto cancelled = send(Json{{"op", "cancel"}, {"id", id}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(std::get<Json>(*cancelled), (Json{{"cancelled", true}}));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(hash->threadRunning());
    EXPECT_EQ(testing::threadsOnceDownTo(before), before);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Past 16 MiB the staging file is flushed on a thread of its own while the
// chunks go on; a cancel ends that thread too, and the folder goes.
TEST_F(ExportTransferTest, ACancelAfterTheStagingFileBeganFlushingLeavesNoThread) {
    const auto threads = testing::threadsOfThisProcess;
    const auto before = threads();
    constexpr std::size_t kChunk = 262144;
    const std::string piece = patterned(kChunk, 3);
    const std::string content = [&] {
        std::string all;
        for (int i = 0; i < 70; ++i)
            all += piece;
        return all;
    }();
    const std::string id = startTransfer(content);
    auto sync = exports.at(id)->sync;
    const fs::path folder = exports.at(id)->file.parent_path();
    // 65 chunks make 17039360 bytes, which is past the 16777216 of 16 MiB. Five of the 70 declared
    // chunks are still to come, so the transfer is incomplete when it is cancelled.
    for (std::size_t i = 0; i < 65; ++i)
        ASSERT_TRUE(sendBytes(id, static_cast<std::int64_t>(i * kChunk), piece));
    // The flush runs on its own thread, so its count would depend on timing if the test did not
    // let it catch up first.
    sync->settle();
    EXPECT_GE(sync->flushes(), 1);
    EXPECT_TRUE(sync->threadRunning());
    EXPECT_EQ(threads(), before + 2) << "the hash and the flush";

    ASSERT_TRUE(send(Json{{"op", "cancel"}, {"id", id}}));
    EXPECT_FALSE(sync->threadRunning());
    EXPECT_EQ(testing::threadsOnceDownTo(before), before);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ExportTransferTest, AWrongDigestIsRefusedAtFinishAndTheTransferRemains) {
    const std::string content = "declared";
    auto started = send(startBody(8, Sha256::hexOf(content)));
    const std::string id = std::get<Json>(*started).at("id").get<std::string>();
    // The same 8 bytes of length as declared but in upper case, so the size is right and the
    // digest alone causes the refusal.
    EXPECT_EQ(receivedReply(sendChunk(id, 0, "DECLARED")), 8);
    expectRefused(send(Json{{"op", "finish"}, {"id", id}}), 5);
    // Asked a second time because working out the digest for the first answer must not change the
    // outcome of the next one.
    expectRefused(send(Json{{"op", "finish"}, {"id", id}}), 5);
    ASSERT_EQ(exports.count(id), 1u);
    EXPECT_TRUE(send(Json{{"op", "cancel"}, {"id", id}}));
    EXPECT_TRUE(exports.empty());
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ExportTransferTest, OperationsNeedAnIssuedIdAndAKnownOp) {
    const std::string id = startTransfer("abc");
    struct Case {
        const char* label;
        Json body;
        int code;
    };
    // The id is looked at before the op: "rename" gives 3 with an unknown id and 5 with a real
    // one. Both are compared exactly, so the issued id in lower case is a different id, and
    // "Cancel" is not "cancel".
    const Case cases[] = {
        {"cancel unknown", Json{{"op", "cancel"}, {"id", "6E1F2B1C-7D7B-4C51-9D4F-8B1C2D3E4F50"}}, 3},
        {"chunk unknown", Json{{"op", "chunk"}, {"id", "nope"}, {"offset", 0}, {"data", "YWJj"}}, 3},
        {"finish without id", Json{{"op", "finish"}}, 3},
        {"numeric id", Json{{"op", "finish"}, {"id", 7}}, 3},
        {"lower-case id", Json{{"op", "cancel"}, {"id", asciiLowercase(id)}}, 3},
        {"unknown op on unknown id", Json{{"op", "rename"}, {"id", "x"}}, 3},
        {"unknown op on a transfer", Json{{"op", "rename"}, {"id", id}}, 5},
        {"op of another case", Json{{"op", "Cancel"}, {"id", id}}, 5},
    };
    for (const auto& c : cases)
        expectRefused(send(c.body), c.code, c.label);
    // The transfer is still open, so none of the refused messages cancelled it.
    EXPECT_EQ(exports.size(), 1u);
}

// A write that fails part-way (here the file-size limit cuts it short) must
// not leave its partial bytes in the staging file: the retried chunk, or a
// different one for the same offset, lands exactly after the accepted bytes.
TEST_F(ExportTransferTest, AWriteThatFailsPartWayLeavesNoStrayBytes) {
    const std::string content = patterned(262144 + 100000, 3);
    const std::string id = startTransfer(content);
    const std::string first = content.substr(0, 262144);
    EXPECT_EQ(receivedReply(sendChunk(id, 0, first)), 262144);

    struct rlimit saved {};
    // Kept so that it can be put back: the limit applies to the whole process and would cut short
    // the files of later tests too.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write comes back short or fails with an error that the code can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft limit and leaves the hard one, so the old value can be restored without
    // privileges. The file holds 262144 bytes and may grow to 266240.
    limited.rlim_cur = 262144 + 4096;  // the next write stops 4 KiB in
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto failed = sendChunk(id, 262144, content.substr(262144));
    auto alsoFailed = sendChunk(id, 262144, patterned(50000, 9));
    // Restored before the first check of the results, because an ASSERT that returned early would
    // leave the limit in place. The signal's handler comes back after the limit, so no write meets
    // the limit with the default action set.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().domain, kExportErrorDomain);  // a file error, answered with the same text
    ASSERT_FALSE(alsoFailed);
    EXPECT_EQ(exports.at(id)->received, 262144);
    EXPECT_EQ(staged(id), first);

    // The same offset again, now with a shorter piece than the one that failed, then the rest.
    EXPECT_EQ(receivedReply(sendChunk(id, 262144, content.substr(262144, 50000))), 312144);
    EXPECT_EQ(staged(id), content.substr(0, 312144));
    // 262144 + 50000 = 312144 is where the retried piece ended, and the remaining 50000 bytes
    // bring the total to the declared 362144.
    EXPECT_EQ(receivedReply(sendChunk(id, 312144, content.substr(312144))), 362144);
    EXPECT_EQ(staged(id), content);
    // The digest has to match too, which shows that the pieces that failed were not hashed.
    EXPECT_TRUE(send(Json{{"op", "finish"}, {"id", id}}));
}

// The count goes up after a successful write and not before, so a chunk that finds no file leaves
// it at 0.
TEST_F(ExportTransferTest, AMissingStagingFileFailsTheChunkWithoutCountingIt) {
    const std::string id = startTransfer("abcdef");
    fs::remove(exports.at(id)->file);
    auto outcome = sendChunk(id, 0, "abc");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(exports.at(id)->received, 0);
    EXPECT_FALSE(fs::exists(exports.at(id)->file));  // a chunk never creates the file
}

TEST_F(ExportTransferTest, ARetryAfterRefusalsSavesAByteIdenticalFileOverAnExistingOne) {
    const std::string content = patterned(3 * 262144 + 17, 5);
    // Four pieces: three full chunks and a last one of 17 bytes.
    const std::string id = startTransfer(content, "Album Mix.wav");
    std::int64_t offset = 0;
    for (int index = 0; offset < static_cast<std::int64_t>(content.size()); ++index) {
        const std::string piece = content.substr(static_cast<std::size_t>(offset), 262144);
        expectRefused(sendChunk(id, offset + 1, piece), 4, "ahead");
        // In the first round there is no earlier chunk to repeat, and the offset would be
        // negative.
        if (offset > 0)
            expectRefused(sendChunk(id, offset - 262144, piece), 4, "again");
        // The reply's total becomes the next offset, so the loop passes through 262144, 524288 and
        // 786432 and ends at 786449.
        offset = receivedReply(sendChunk(id, offset, piece));
    }
    auto finished = send(Json{{"op", "finish"}, {"id", id}});
    ASSERT_TRUE(finished);

    const fs::path destination = temp.path() / "Album Mix.wav";
    ASSERT_TRUE(writePrivateFile(destination, "an older, longer file that must be replaced entirely"));
    ASSERT_TRUE(saveExportToDestination(std::get<ExportReadyToSave>(*finished).transfer,
                                        {destination, ReplaceExisting::Confirmed}));
    EXPECT_EQ(readWholeFile(destination), content);
    // Only the destination and the staging folder are there: no sibling left.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        ++entries;
        EXPECT_TRUE(entry.path() == destination || entry.path() == exports.at(id)->file.parent_path()) << entry.path();
    }
    // Saving does not discard the transfer, so its staging folder is still there beside the saved
    // file.
    EXPECT_EQ(entries, 2);
}

// No finish message comes first: saveExportToDestination() works on the transfer itself, whose
// bytes are complete after the one chunk.
TEST_F(ExportTransferTest, SavingIntoANewPlaceMovesTheCopyThere) {
    const std::string id = startTransfer("new work");
    ASSERT_TRUE(sendChunk(id, 0, "new work"));
    const fs::path destination = temp.path() / "fresh.mp3";
    ASSERT_TRUE(saveExportToDestination(*exports.at(id), {destination, ReplaceExisting::No}));
    EXPECT_EQ(readWholeFile(destination), "new work");
}

// The saved work is the user's document: a replaced file keeps its mode, a
// new one gets the usual mode; the staging file stays private either way.
TEST_F(ExportTransferTest, ASavedExportHasTheUsersModeNotTheStagingFilesMode) {
    const std::string id = startTransfer("the take");
    ASSERT_TRUE(sendChunk(id, 0, "the take"));
    const ExportTransfer& transfer = *exports.at(id);
    // The umask belongs to the whole process, so it is set for this one save and then put back.
    // With 022 a new file gets 0666 less those bits, which is 0644.
    const mode_t previous = ::umask(022);
    const fs::path fresh = temp.path() / "fresh.mp3";
    ASSERT_TRUE(saveExportToDestination(transfer, {fresh, ReplaceExisting::No}));
    EXPECT_EQ(modeOf(fresh), 0644u);
    ::umask(previous);

    // 0664 is neither the 0600 of the staging file nor the 0644 a new file would get, so finding
    // it afterwards shows that the mode came from the replaced file.
    const fs::path shared = temp.path() / "shared.mp3";
    ASSERT_TRUE(writePrivateFile(shared, "older"));
    ::chmod(shared.c_str(), 0664);
    ASSERT_TRUE(saveExportToDestination(transfer, {shared, ReplaceExisting::Confirmed}));
    EXPECT_EQ(readWholeFile(shared), "the take");
    EXPECT_EQ(modeOf(shared), 0664u);
    EXPECT_EQ(modeOf(transfer.file.parent_path()), 0700u);
}

TEST_F(ExportTransferTest, AFileTheUserDidNotAgreeToReplaceIsKept) {
    const std::string id = startTransfer("the take");
    ASSERT_TRUE(sendChunk(id, 0, "the take"));
    const fs::path destination = temp.path() / "Take.mp3";
    ASSERT_TRUE(writePrivateFile(destination, "theirs"));
    // No means that the user has not agreed to replace a file here, so one that is present must
    // make the save fail.
    EXPECT_FALSE(saveExportToDestination(*exports.at(id), {destination, ReplaceExisting::No}));
    EXPECT_EQ(readWholeFile(destination), "theirs");
}

TEST_F(ExportTransferTest, AFailedSaveLeavesTheDestinationAndNoSibling) {
    const std::string id = startTransfer("complete");
    ASSERT_TRUE(sendChunk(id, 0, "complete"));
    // The copy names the same staging file, so cutting that file short further down affects the
    // save made through the copy.
    ExportTransfer transfer = *exports.at(id);

    // A destination that is a folder cannot be replaced by a file.
    const fs::path folder = temp.path() / "taken.mp3";
    fs::create_directory(folder);
    // Makes the folder non-empty and shows afterwards whether its contents were touched.
    ASSERT_TRUE(writePrivateFile(folder / "inside", "kept"));
    EXPECT_FALSE(saveExportToDestination(transfer, {folder, ReplaceExisting::Confirmed}));
    EXPECT_EQ(readWholeFile(folder / "inside"), "kept");

    // A staging file shorter than its declared size is never saved over a file.
    const fs::path existing = temp.path() / "existing.mp3";
    ASSERT_TRUE(writePrivateFile(existing, "original"));
    ::truncate(transfer.file.c_str(), 4);
    // 4 of the declared 8 bytes are left on disk while the received count still says 8, so the
    // save has to look at the file itself and not rely on the count.
    EXPECT_FALSE(saveExportToDestination(transfer, {existing, ReplaceExisting::Confirmed}));
    EXPECT_EQ(readWholeFile(existing), "original");

    // A destination folder that does not exist.
    EXPECT_FALSE(saveExportToDestination(transfer, {temp.path() / "missing" / "x.mp3", ReplaceExisting::No}));

    // Searching from position 0 matches the start of a name alone. The leading dot tells a
    // temporary sibling from the staging folder, whose name begins without one and which may stay.
    for (const auto& entry : fs::directory_iterator(temp.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".lirano-export-", 0), std::string::npos) << entry.path();
}

// The staging file's early flush saw a write-back error: the save's own
// flush could pass through a new descriptor, so the save fails on the early
// one's word and the user's file stays as it was.
TEST_F(ExportTransferTest, AWriteBackErrorSeenBehindTheChunksFailsTheSave) {
    const std::string content = patterned(3 * 262144, 5);
    const std::string id = startTransfer(content);
    auto& transfer = *exports.at(id);
    transfer.sync = std::make_shared<BackgroundSync>(transfer.file, 262144, [](int) {
        errno = EIO;
        return -1;
    });
    for (std::size_t offset = 0; offset < content.size(); offset += 262144)
        ASSERT_TRUE(sendBytes(id, static_cast<std::int64_t>(offset), content.substr(offset, 262144)));
    auto finished = send(Json{{"op", "finish"}, {"id", id}});
    // finish is expected to succeed whether or not the flush has failed by then: it judges the
    // received bytes, and the save is where the disk error counts.
    ASSERT_TRUE(finished);
    // Waits for the flush thread, so that its error has been recorded before it is read.
    transfer.sync->settle();
    EXPECT_EQ(transfer.sync->flushError(), EIO);

    const fs::path destination = temp.path() / "Take.wav";
    ASSERT_TRUE(writePrivateFile(destination, "theirs"));
    const auto saved = saveExportToDestination(std::get<ExportReadyToSave>(*finished).transfer,
                                               {destination, ReplaceExisting::Confirmed});
    ASSERT_FALSE(saved);
    // The caller gets the error of the early flush itself, so the real cause is not lost.
    EXPECT_EQ(saved.error().code, EIO);
    EXPECT_EQ(readWholeFile(destination), "theirs");
    // Even a save that fails ends the flush thread, although the transfer is still in the table.
    EXPECT_FALSE(transfer.sync->threadRunning());
    for (const auto& entry : fs::directory_iterator(temp.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".lirano-export-", 0), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace lirano
