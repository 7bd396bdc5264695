#include "web/client_address.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace orlo::server {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool trusted(const std::string& address, const std::vector<std::string>& proxies) {
    return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
}

}  // namespace

std::string canonicalAddress(std::string_view text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec) return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::string clientAddress(const std::string& remote, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    if (!trusted(canonicalAddress(remote), trustedProxies)) return remote;
    // A header of a sane size only; each proxy appends the address it saw.
    if (forwardedFor.size() > 4096) return remote;
    while (!forwardedFor.empty()) {
        const std::size_t comma = forwardedFor.rfind(',');
        const std::string_view entry =
            trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        const std::string address = canonicalAddress(entry);
        if (address.empty()) return remote;
        if (!trusted(address, trustedProxies)) return address;
    }
    return remote;
}

}  // namespace orlo::server
