#pragma once
// One error value for every area: a domain, a small code and a localised
// description, plus a distinct cancellation so callers never mistake a user's
// "stop" for a failure.
#include <string>
#include <utility>
#include <tl/expected.hpp>

namespace lirano {

struct Error {
    std::string domain;
    int code = 0;
    std::string description;
    bool cancelled = false;

    static Error make(std::string domain, int code, std::string description) {
        return Error{std::move(domain), code, std::move(description), false};
    }
    static Error cancellation() { return Error{"Cancelled", 0, "cancelled", true}; }
};

// A result is looked at: a caller that drops one on purpose says why, as
// `(void)writeQuitReceipt(…)` does beside its comment.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
public:
    using Base = tl::expected<T, Error>;
    using Base::Base;
    Result() = default;
    Result(Base base) : Base(std::move(base)) {}
};
using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string domain, int code, std::string description) {
    return tl::unexpected<Error>(Error::make(std::move(domain), code, std::move(description)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> cancelled() { return tl::unexpected<Error>(Error::cancellation()); }

}  // namespace lirano
