#include "base/error.hpp"

namespace orlo {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::make_unique<Error>(std::move(cause))})) {}

bool is(const Error& err, const Error& target) {
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        if (e->sameAs(target)) return true;
    }
    return false;
}

Error wrap(std::string_view prefix, Error cause) {
    std::string text(prefix);
    text += ": ";
    text += cause.message();
    return Error(std::move(text), std::move(cause));
}

}  // namespace orlo
