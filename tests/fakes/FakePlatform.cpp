/*
 * Fills a Platform with pointers to the fakes held here, so the FakePlatform must outlive it; a
 * change of httpClient or mode counts only if made before platform() is called.
 */
#include "FakePlatform.h"

namespace lirano::testing {

FakePlatform::FakePlatform(ProcessMode processMode) : mode(processMode) {}

Platform FakePlatform::platform() {
    Platform p;
    p.mainQueue = &mainQueue;
    p.backgroundQueue = &backgroundQueue;
    p.sleeper = &sleeper;
    p.processes = mode == ProcessMode::Real ? static_cast<ProcessLauncher*>(&realProcesses) : &fakeProcesses;
    p.http = httpClient;
    p.system = &system;
    p.proxy = &proxy;
    p.log = &log;
    p.workspace = &workspace;
    p.ui = &ui;
    p.sharePicker = &sharePicker;
    p.applicationEvents = &applicationEvents;
    return p;
}

}  // namespace lirano::testing
