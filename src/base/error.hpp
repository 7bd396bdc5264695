// Errors as values: a German message with an optional wrapped cause.
//
// Shared sentinel errors (for example "unbekanntes Gerät") are recognised by
// identity through any number of prefixes, never by their text:
//
//   const Error ErrUnknownDevice = Error::sentinel("unbekanntes Gerät");
//   Error e = wrap("Server nicht erreichbar", ErrUnknownDevice);
//   is(e, ErrUnknownDevice);   // true
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orlo {

class Error {
public:
    // A new error value with its own identity.
    explicit Error(std::string message);
    // A new error whose text is `message` and whose cause is `cause`.
    Error(std::string message, Error cause);

    // A shared error value meant to be compared with `is`.
    static Error sentinel(std::string message) { return Error(std::move(message)); }

    const std::string& message() const { return node_->message; }
    // The wrapped cause, if any.
    const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

    // True when both refer to the very same error value (not merely equal text).
    bool sameAs(const Error& other) const { return node_ == other.node_; }

private:
    struct Node {
        std::string message;
        std::unique_ptr<Error> cause;
    };
    std::shared_ptr<const Node> node_;
};

// True when `err` or any error in its cause chain is `target`.
bool is(const Error& err, const Error& target);

// "prefix: cause's message", keeping `cause` reachable for `is`.
Error wrap(std::string_view prefix, Error cause);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

}  // namespace orlo
