#pragma once
// The launch screen over the web view: the screen's whole state and look,
// kept here and drawn by the platform's launch surface. One instance lives
// as long as the window; every area drives it through these operations.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/LaunchSurface.h"

namespace lirano {

class NativeInterfaceCopy;

// Whether the message shown is a failure (its own colour, the retry offered).
enum class Failure { No, Yes };

class MusicLaunchView {
public:
    // Builds the screen with the first message and phase 0, then refreshes
    // the texts. `reduceMotion` is read once by the caller and never follows
    // later changes of the setting.
    MusicLaunchView(std::shared_ptr<LaunchSurface> surface, const NativeInterfaceCopy& interfaceCopy, bool reduceMotion);
    ~MusicLaunchView();
    MusicLaunchView(const MusicLaunchView&) = delete;
    MusicLaunchView& operator=(const MusicLaunchView&) = delete;

    // Every fixed colour, size and layout value of the screen.
    static const LaunchScreenLook& look();

    static constexpr Rgba normalMessageColor{0.87, 0.81, 0.94, 1};
    static constexpr Rgba failureMessageColor{1.0, 0.7, 0.63, 1};
    static constexpr Rgba doneStageColor{0.86, 0.7, 0.5, 1};
    static constexpr Rgba currentStageColor{0.85, 0.66, 1.0, 1};
    static constexpr Rgba waitingStageColor{0.49, 0.44, 0.56, 1};
    static constexpr double restingShimmerX = 180;

    void present(const std::string& message, std::optional<int> phase, Failure failure);
    void presentUninstall(const std::string& message, int phase);
    void setPhase(int phase);
    void dismiss();
    void refreshLanguage();

    const std::shared_ptr<RetryButton>& retry() const { return retry_; }
    const std::string& message() const { return state_.message; }
    int phase() const { return phase_; }
    bool failed() const { return failed_; }
    bool uninstallStages() const { return uninstallStages_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool hidden() const { return !state_.visible; }
    const LaunchScreenState& state() const { return state_; }

private:
    // Renders once when the outermost operation ends.
    class Batch;
    void updateAnimation();
    void renderStages();
    void render();

    std::shared_ptr<LaunchSurface> surface_;
    const NativeInterfaceCopy& interfaceCopy_;
    const bool reduceMotion_;
    std::shared_ptr<RetryButton> retry_;
    LaunchScreenState state_;
    int phase_ = 0;
    bool failed_ = false;
    bool uninstallStages_ = false;
    int batchDepth_ = 0;
    bool dirty_ = false;
};

}  // namespace lirano
