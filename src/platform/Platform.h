#pragma once
// The bundle of ports the composition root hands to the core. Backends and
// the test fakes fill it; the core never reaches the platform any other way.
namespace lirano {

class MainQueue;
class BackgroundQueue;
class Sleeper;
class ProcessLauncher;
class HttpClient;
class SystemInfo;
class SystemProxy;
class Log;
class Workspace;
class UserInterface;
class MicrophoneAuthorization;
class AudioRecorderFactory;
class SharePicker;
class ApplicationEvents;

struct Platform {
    MainQueue* mainQueue = nullptr;
    BackgroundQueue* backgroundQueue = nullptr;
    Sleeper* sleeper = nullptr;
    ProcessLauncher* processes = nullptr;
    HttpClient* http = nullptr;
    SystemInfo* system = nullptr;
    SystemProxy* proxy = nullptr;
    Log* log = nullptr;
    Workspace* workspace = nullptr;
    // Windows, web view, launch screen surface, menus, alerts and panels.
    UserInterface* ui = nullptr;
    MicrophoneAuthorization* microphone = nullptr;
    AudioRecorderFactory* recorders = nullptr;
    SharePicker* sharePicker = nullptr;
    // Application-wide notifications (will terminate) for objects besides the application object.
    ApplicationEvents* applicationEvents = nullptr;
};

}  // namespace lirano
