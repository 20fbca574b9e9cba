#pragma once
// Every fake in one place, filling a Platform for the core. Child processes
// are fake unless a test asks for real ones; the microphone and the
// recorders are left out (null) for the tests that bring their own.
#include <memory>

#include "FakeHttpClient.h"
#include "FakeMainQueue.h"
#include "FakeProcesses.h"
#include "FakeServices.h"
#include "FakeSharing.h"
#include "FakeUserInterface.h"
#include "StateForTests.h"
#include "platform/Platform.h"
#include "platform/posix/PosixProcessLauncher.h"

namespace lirano::testing {

enum class ProcessMode { Fake, Real };

struct FakePlatform {
    explicit FakePlatform(ProcessMode mode = ProcessMode::Fake);

    FakeMainQueue mainQueue;
    ManualBackgroundQueue backgroundQueue;
    FakeSleeper sleeper;
    FakeProcessLauncher fakeProcesses;
    PosixProcessLauncher realProcesses;
    FakeHttpClient http;
    FakeSystemInfo system;
    FakeSystemProxy proxy;
    RecordingLog log;
    FakeWorkspace workspace;
    // Declared before the user interface: the web view's delegate holds
    // observers of these, which must go first.
    FakeSharePicker sharePicker;
    FakeApplicationEvents applicationEvents;
    FakeUserInterface ui{&mainQueue};
    ProcessMode mode;

    // The bundle of pointers; `http` may be swapped for a real client first.
    Platform platform();
    HttpClient* httpClient = &http;
};

}  // namespace lirano::testing
