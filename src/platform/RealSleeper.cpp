/*
 * Waits in real time by blocking the calling thread.
 */
#include "platform/Sleeper.h"

#include <thread>

namespace lirano {

void RealSleeper::sleep(std::chrono::duration<double> duration) {
    // Scheduling can make the wait longer than `duration`.
    std::this_thread::sleep_for(duration);
}

}  // namespace lirano
