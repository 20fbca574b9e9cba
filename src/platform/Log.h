#pragma once
// The system log: subsystem "pro.tamsel.lirano.music" with a category per
// area, for a few diagnostic events only.
#include <string>
#include <string_view>

namespace lirano {

enum class LogLevel { Debug, Info, Notice, Error, Fault };

class Log {
public:
    virtual ~Log() = default;
    // May be called from any thread.
    virtual void write(std::string_view category, LogLevel level, std::string_view message) = 0;
};

// A handle bound to one category, as the shell keeps them in its fields.
class Logger {
public:
    Logger() = default;
    Logger(Log* log, std::string category) : log_(log), category_(std::move(category)) {}
    void info(std::string_view message) const { emit(LogLevel::Info, message); }
    void notice(std::string_view message) const { emit(LogLevel::Notice, message); }
    void error(std::string_view message) const { emit(LogLevel::Error, message); }
    const std::string& category() const { return category_; }

private:
    void emit(LogLevel level, std::string_view message) const {
        if (log_)
            log_->write(category_, level, message);
    }
    Log* log_ = nullptr;
    std::string category_;
};

inline constexpr const char* kLogSubsystem = "pro.tamsel.lirano.music";

}  // namespace lirano
