/*
 * Feeds pieces of bytes to a worker that hashes them on a thread of its own, and compares its
 * digest with one computed in a single call. update() queues a piece, hexDigest() answers for
 * everything handed over so far, and pause() holds the hashing so that a test can look at a queue
 * that stays full. The thread tests count the threads of the process before the worker exists and
 * compare again after it stopped or was destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Sha256.h"
#include "support/Sha256Worker.h"
#include "ThreadCount.h"

namespace lirano {
namespace {

using testing::threadsOfThisProcess;
using testing::threadsOnceDownTo;

// Byte i is i * 29 + seed cut to eight bits: seed 1 gives 1, 30, 59. Neighbouring pieces thus
// start differently, so swapping two changes the digest.
std::string piece(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 29 + seed);
    return bytes;
}

// However deep the queue, the digest is the one of every piece in the order
// handed over, asked for at any point.
TEST(Sha256Worker, HashesEveryPieceInOrderWhateverTheQueueDepth) {
    for (const std::size_t depth : {1u, 2u, 8u}) {
        Sha256Worker worker(depth);
        std::string all;
        EXPECT_EQ(worker.hexDigest(), Sha256::hexOf(""));
        for (int i = 0; i < 40; ++i) {
            // Sizes grow from 1 byte at i = 0 to 38104 at i = 39.
            const std::string bytes = piece(1 + static_cast<std::size_t>(i) * 977, i);
            all += bytes;
            worker.update(bytes);
            if (i % 13 == 0) {
                EXPECT_EQ(worker.hexDigest(), Sha256::hexOf(all)) << depth << " at " << i;
            }
        }
        EXPECT_EQ(worker.hexDigest(), Sha256::hexOf(all)) << depth;
        EXPECT_EQ(worker.waiting(), 0u);
    }
}

TEST(Sha256Worker, StoppingDropsWhatWaitsAndEndsItsThread) {
    const std::size_t before = threadsOfThisProcess();
    Sha256Worker worker(4);
    EXPECT_FALSE(worker.threadRunning()) << "no thread before the first piece";
    // Held before the first piece, or the thread could take some before waiting() is read.
    worker.pause();
    for (int i = 0; i < 4; ++i)
        worker.update(piece(65536, i));
    EXPECT_TRUE(worker.threadRunning());
    EXPECT_EQ(threadsOfThisProcess(), before + 1);
    EXPECT_EQ(worker.waiting(), 4u) << "held: nothing hashed yet";

    worker.stop();
    EXPECT_FALSE(worker.threadRunning());
    EXPECT_EQ(worker.waiting(), 0u);
    EXPECT_EQ(threadsOnceDownTo(before), before);
    // A stopped hash never matches a digest, and takes nothing more.
    worker.update("more");
    EXPECT_EQ(worker.hexDigest(), "");
    EXPECT_FALSE(worker.threadRunning());
}

TEST(Sha256Worker, GoingAwayWhileBehindEndsItsThread) {
    const std::size_t before = threadsOfThisProcess();
    {
        Sha256Worker worker(2);
        worker.pause();
        // Destroyed with both pieces still queued and no stop() or resume() called.
        worker.update(piece(1000, 1));
        worker.update(piece(1000, 2));
        EXPECT_EQ(threadsOfThisProcess(), before + 1);
    }
    EXPECT_EQ(threadsOnceDownTo(before), before);
}

TEST(Sha256Worker, AHeldWorkerTakesUpAgainInOrder) {
    Sha256Worker worker(3);
    worker.pause();
    worker.update("first ");
    worker.update("second ");
    worker.update("third");
    EXPECT_EQ(worker.waiting(), 3u);
    worker.resume();
    EXPECT_EQ(worker.hexDigest(), Sha256::hexOf("first second third"));
}

}  // namespace
}  // namespace lirano
