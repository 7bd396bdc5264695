// The server's HTTP side: update files and downloads for agents and
// customers, login and logout of technicians, the console's static files,
// and the two WebSocket endpoints.
#pragma once

#include <functional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "hub/hub.hpp"
#include "hub/services.hpp"
#include "web/http_app.hpp"

namespace orlo::server {

class Routes final : public HttpApp {
public:
    // Runs blocking work (password hashing) off the I/O thread.
    using Offload = std::function<void(std::function<void()>)>;

    // `io` is the I/O thread's executor, where results of offloaded work are
    // handed back.
    Routes(Services& services, Hub& hub, boost::asio::any_io_executor io, Offload offload);

    void handle(Request req, const RequestInfo& info, std::function<void(Response)> reply) override;
    Upgrade upgrade(const Request& req, const RequestInfo& info) override;

private:
    void login(const Request& req, const RequestInfo& info, std::function<void(Response)> reply);
    Response logout(const Request& req, const RequestInfo& info);
    Response me(const Request& req);
    Response agentVersion(const Request& req);
    Response executable(const Request& req, const std::string& downloadName);
    Response setupDownload(const Request& req, std::string_view fileName);
    Response staticFile(const Request& req);
    // The technician of the request's session cookie; an error when the
    // login could not be checked just now.
    Result<std::optional<std::string>> technician(const Request& req);
    void auditLoginFailed(const std::string& name, const std::string& client, std::string_view reason);
    bool originOk(const Request& req, bool required) const;
    bool secureCookies(const RequestInfo& info) const;

    Services& s_;
    Hub& hub_;
    boost::asio::any_io_executor io_;
    Offload offload_;
    // Logins being checked, by limiter key: one at a time per name and
    // address, so parallel guesses cannot outrun the limiter.
    std::set<std::string> checking_;  // name and address pairs being checked
    std::size_t pendingChecks_ = 0;
    std::string dummyHash_;
};

}  // namespace orlo::server
