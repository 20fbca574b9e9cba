#pragma once
// URLs parsed and resolved through libcurl's URL API, so the shell, curl and
// the HTTP client agree on what an address means.
#include <optional>
#include <string>
#include <string_view>

namespace lirano {

class Url {
public:
    // An absolute URL with a scheme; nothing otherwise. Any scheme is accepted
    // (blob:, data:, mailto: included); the parts that do not apply are empty.
    static std::optional<Url> parse(std::string_view text);
    // `reference` read relative to this URL (an absolute reference stands alone).
    std::optional<Url> resolve(std::string_view reference) const;

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }       // lower case, without ':'
    const std::optional<std::string>& host() const { return host_; }
    // The port written in the URL; nothing when it names none.
    std::optional<int> port() const { return port_; }
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    const std::string& path() const { return path_; }           // as written, percent-encoding kept
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The URL with a new path and no query or fragment.
    std::optional<Url> withPathOnly(std::string_view path) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    static std::optional<Url> fromHandle(void* handle);

    std::string text_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Splits a query text "a=1&b" into (name, value) pairs, percent-decoded;
// a missing '=' gives an empty value.
std::optional<std::string> queryItem(const std::optional<std::string>& query, std::string_view name);

std::string percentDecode(std::string_view text);

}  // namespace lirano
