#include "web/http_routes.hpp"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "hub/console_json.hpp"
#include "hub/signed_in.hpp"
#include "protocol/json_read.hpp"
#include "state/auth_sessions.hpp"
#include "store/passwords.hpp"
#include "store/tokens.hpp"
#include "util/origin_check.hpp"
#include "util/peer_text.hpp"
#include "web/client_address.hpp"
#include "web/download_page.hpp"
#include "web/static_files.hpp"

namespace orlo::server {

namespace {

using json = nlohmann::json;

std::string_view pathOf(const Request& req) {
    std::string_view target = req.target();
    return target.substr(0, target.find('?'));
}

StringResponse textResponse(const Request& req, http::status status, std::string_view type, std::string body) {
    StringResponse res{status, req.version()};
    res.set(http::field::content_type, type);
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// The console runs only its own scripts, talks only to this server and is
// never framed by another page.
constexpr const char* consolePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// The download page has no script at all and one inline style sheet.
constexpr const char* downloadPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What every page (HTML and the files it loads) is sent with.
template <class Res>
void setPageHeaders(Res& res, const char* policy) {
    res.set("Content-Security-Policy", policy);
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
}

StringResponse jsonResponse(const Request& req, http::status status, const json& body) {
    auto res = textResponse(req, status, "application/json", dumpJson(body) + "\n");
    res.set(http::field::cache_control, "no-store");
    return res;
}

StringResponse errorResponse(const Request& req, http::status status, std::string_view text) {
    return jsonResponse(req, status, json{{"error", text}});
}

// A 503 that asks the browser to try again shortly.
StringResponse unavailable(const Request& req, std::string_view text) {
    auto res = errorResponse(req, http::status::service_unavailable, text);
    res.set(http::field::retry_after, "2");
    return res;
}

// The login could not be checked (database or Redis away): it still stands.
constexpr std::string_view notCheckable = "Die Anmeldung kann gerade nicht geprüft werden – bitte gleich erneut versuchen.";

StringResponse notFound(const Request& req) { return errorResponse(req, http::status::not_found, "Nicht gefunden"); }

StringResponse methodNotAllowed(const Request& req, std::string_view allow) {
    auto res = errorResponse(req, http::status::method_not_allowed, "Methode nicht erlaubt");
    res.set(http::field::allow, allow);
    return res;
}

std::string header(const Request& req, http::field f) {
    auto it = req.find(f);
    return it == req.end() ? std::string() : std::string(it->value());
}

// The X-Forwarded-For header, all of its lines joined as one list.
std::string forwardedFor(const Request& req) {
    std::string out;
    auto [it, end] = req.equal_range("X-Forwarded-For");
    for (; it != end; ++it) {
        if (!out.empty()) out += ',';
        out += it->value();
    }
    return out;
}

}  // namespace

Routes::Routes(Services& services, Hub& hub, boost::asio::any_io_executor io, Offload offload)
    : s_(services), hub_(hub), io_(std::move(io)), offload_(std::move(offload)) {
    // Unknown names are checked against this hash, so they cost the same
    // time as known ones and timing does not tell which names exist.
    dummyHash_ = hashPassword("kein Passwort", s_.config.passwordCost).value_or(std::string("-"));
}

bool Routes::secureCookies(const RequestInfo& info) const { return info.tls || s_.config.secureCookies(); }

bool Routes::originOk(const Request& req, bool required) const {
    const std::string origin = header(req, http::field::origin);
    // Browsers send Origin with every cross-site request that could act for
    // a technician; a request without one comes from no other site's page.
    if (origin.empty()) return !required;
    return originAllowed(origin, header(req, http::field::host), s_.config.extraOrigins());
}

Result<std::optional<std::string>> Routes::technician(const Request& req) {
    auto token = sessionTokenFromCookies(header(req, http::field::cookie));
    if (!token) return std::optional<std::string>();
    auto tech = signedInTechnician(s_, *token);
    if (!tech) logf("%v", tech.error());
    return tech;
}

void Routes::handle(Request req, const RequestInfo& info, std::function<void(Response)> send) {
    // Browsers that reached us over https keep to it from then on.
    auto reply = [send = std::move(send), hsts = secureCookies(info)](Response res) {
        if (hsts) std::visit([](auto& r) { r.set(http::field::strict_transport_security, "max-age=31536000"); }, res);
        send(std::move(res));
    };
    const std::string path(pathOf(req));
    const bool get = req.method() == http::verb::get;
    if (path == "/api/login") {
        if (req.method() != http::verb::post) return reply(methodNotAllowed(req, "POST"));
        return login(req, info, std::move(reply));
    }
    if (path == "/api/logout") {
        if (req.method() != http::verb::post) return reply(methodNotAllowed(req, "POST"));
        return reply(logout(req, info));
    }
    if (!get) return reply(methodNotAllowed(req, "GET"));
    if (path == "/api/me") return reply(me(req));
    // For load balancers: the process answers. Cheap on purpose; the
    // database and Redis have health checks of their own.
    if (path == "/healthz") return reply(textResponse(req, http::status::ok, "text/plain; charset=utf-8", "ok\n"));
    if (path == "/agent/version") return reply(agentVersion(req));
    if (path == "/agent/" + std::string(agentExeName)) return reply(executable(req, ""));
    if (path == "/download" || path == "/download/") {
        auto res = textResponse(req, http::status::ok, "text/html; charset=utf-8",
                                downloadPageHtml(s_.release.hasExecutable()));
        setPageHeaders(res, downloadPolicy);
        return reply(std::move(res));
    }
    if (path == "/download/" + std::string(agentExeName)) return reply(executable(req, std::string(agentExeName)));
    if (path.starts_with("/download/")) return reply(setupDownload(req, std::string_view(path).substr(10)));
    return reply(staticFile(req));
}

void Routes::login(const Request& req, const RequestInfo& info, std::function<void(Response)> reply) {
    if (!originOk(req, false)) return reply(errorResponse(req, http::status::forbidden, "Herkunft nicht erlaubt"));
    // A JSON body cannot be sent across sites without the browser asking us
    // first, which we never allow.
    if (!header(req, http::field::content_type).starts_with("application/json")) {
        return reply(errorResponse(req, http::status::unsupported_media_type, "JSON erwartet"));
    }
    const json body = json::parse(req.body(), nullptr, false);
    // Both must be there as texts; a missing password is no empty one.
    const auto textOf = [&](const char* key) -> const std::string* {
        const json* v = body.is_object() ? jsonread::member(body, key) : nullptr;
        return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
    };
    const std::string* givenName = textOf("name");
    const std::string* givenPassword = textOf("password");
    if (!givenName || !givenPassword || givenName->empty()) {
        return reply(errorResponse(req, http::status::bad_request, "Name und Passwort erwartet"));
    }
    const std::string name = *givenName;
    std::string password = *givenPassword;
    const std::string client =
        clientAddress(info.remote, forwardedFor(req), s_.config.trustedProxies);
    // Failures lock the pair of name and address, and the address; the name
    // alone only slows down, so nobody elsewhere can lock a technician out.
    const std::string pairKey = "pair:" + name + "\n" + client;
    const std::string addressKey = "addr:" + client;
    std::optional<Duration> locked;
    for (auto wait : {s_.limiter.lockedFor(pairKey), s_.limiter.lockedFor(addressKey), s_.nameThrottle.waitFor(name)}) {
        if (wait && (!locked || *wait > *locked)) locked = wait;
    }
    if (locked || checking_.contains(pairKey)) {
        auto res = errorResponse(req, http::status::too_many_requests,
                                 "Zu viele Fehlversuche – bitte später erneut versuchen.");
        const auto seconds = locked ? std::chrono::ceil<std::chrono::seconds>(*locked).count() : 1;
        res.set(http::field::retry_after, std::to_string(seconds));
        return reply(std::move(res));
    }
    // A name no account can have needs no slow check: it fails at once and
    // counts against the address.
    if (!validTechName(name)) {
        s_.limiter.failed(addressKey);
        logf("Anmeldung mit ungültigem Namen von %s abgewiesen", client);
        auditLoginFailed(name, client, "ungültiger Name");
        return reply(errorResponse(req, http::status::unauthorized, "Name oder Passwort falsch."));
    }
    // Password checks are slow on purpose; only so many may wait for one.
    if (pendingChecks_ >= s_.config.maxPendingLogins) {
        return reply(unavailable(req, "Der Server ist ausgelastet – bitte gleich erneut versuchen."));
    }
    auto stored = s_.accounts.credentials(name);
    if (!stored) {
        logf("Anmeldung: %v", stored.error());
        return reply(errorResponse(req, http::status::internal_server_error, "Serverfehler"));
    }
    const bool known = stored->has_value();
    std::string hash = known ? (*stored)->passwordHash : dummyHash_;
    const std::int64_t generation = known ? (*stored)->generation : 0;
    checking_.insert(pairKey);
    ++pendingChecks_;
    const bool secure = secureCookies(info);
    const unsigned version = req.version();
    offload_([this, hash = std::move(hash), password = std::move(password), known, generation, name, pairKey,
              addressKey, secure, version, remote = client, reply = std::move(reply)]() mutable {
        const bool ok = verifyPassword(hash, password) && known;
        boost::asio::post(io_, [this, ok, generation, name, pairKey, addressKey, secure, version, remote,
                                reply = std::move(reply)] {
            checking_.erase(pairKey);
            --pendingChecks_;
            Request shape;
            shape.version(version);
            if (!ok) {
                s_.limiter.failed(pairKey);
                s_.limiter.failed(addressKey);
                s_.nameThrottle.failed(name);
                logf("Anmeldung als %q von %s fehlgeschlagen", name, remote);
                auditLoginFailed(name, remote, "");
                return reply(errorResponse(shape, http::status::unauthorized, "Name oder Passwort falsch."));
            }
            s_.limiter.succeeded(pairKey);
            s_.limiter.succeeded(addressKey);
            s_.nameThrottle.succeeded(name);
            logf("%s angemeldet von %s", name, remote);
            auditEvent(s_.audit, auditkind::Login, name, "Konsole", "", remote);
            auto res = jsonResponse(shape, http::status::ok, json{{"name", name}});
            res.set(http::field::set_cookie, sessionCookie(s_.auth.create(name, generation), secure));
            reply(std::move(res));
        });
    });
}

void Routes::auditLoginFailed(const std::string& name, const std::string& client, std::string_view reason) {
    // The name is whatever the client typed.
    if (auto st = s_.audit.loginFailed(cleanPeerText(name, 64), client, reason); !st) logf("Audit: %v", st.error());
}

Response Routes::logout(const Request& req, const RequestInfo& info) {
    if (!originOk(req, false)) return errorResponse(req, http::status::forbidden, "Herkunft nicht erlaubt");
    if (auto token = sessionTokenFromCookies(header(req, http::field::cookie))) {
        auto login = s_.auth.find(*token);
        // A logout that was not recorded is not reported as done: the login
        // would live on at the other nodes, or here once Redis is back.
        if (auto removed = s_.auth.remove(*token); !removed) {
            logf("Abmeldung%s nicht möglich: %v", login ? " von " + login->tech : std::string(), removed.error());
            return unavailable(req, "Die Abmeldung ist gerade nicht möglich – bitte gleich erneut versuchen.");
        }
        if (login) {
            logf("%s abgemeldet", login->tech);
            auditEvent(s_.audit, auditkind::Logout, login->tech, "Konsole", "",
                       clientAddress(info.remote, forwardedFor(req), s_.config.trustedProxies));
        }
        hub_.loggedOut(*token);
    }
    auto res = jsonResponse(req, http::status::ok, json::object());
    res.set(http::field::set_cookie, clearedSessionCookie(secureCookies(info)));
    return res;
}

Response Routes::me(const Request& req) {
    auto tech = technician(req);
    if (!tech) return unavailable(req, notCheckable);
    if (!*tech) return errorResponse(req, http::status::unauthorized, "Nicht angemeldet");
    return jsonResponse(req, http::status::ok, json{{"name", **tech}});
}

Response Routes::agentVersion(const Request& req) {
    auto record = s_.release.versionRecord();
    // The reason names the release folder: for the log, not for anonymous
    // clients.
    if (!record) {
        if (auto held = s_.violationLog.allow("agent-version")) logf("Agent-Version: %v", record.error());
        return errorResponse(req, http::status::not_found, "Keine Agent-Version vorhanden");
    }
    auto res = textResponse(req, http::status::ok, "application/json", *record);
    res.set(http::field::cache_control, "no-store");
    return res;
}

Response Routes::executable(const Request& req, const std::string& downloadName) {
    http::file_body::value_type file;
    boost::system::error_code ec;
    file.open(s_.release.executable().c_str(), boost::beast::file_mode::scan, ec);
    if (ec) return errorResponse(req, http::status::not_found, "Kein Programm zum Herunterladen vorhanden");
    FileResponse res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/vnd.microsoft.portable-executable");
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    if (!downloadName.empty()) {
        res.set(http::field::content_disposition, "attachment; filename=\"" + downloadName + "\"");
    }
    res.body() = std::move(file);
    res.prepare_payload();
    return res;
}

Response Routes::setupDownload(const Request& req, std::string_view fileName) {
    // The installer is the same program; the token in its name makes it
    // install and enrol the computer it runs on.
    constexpr std::string_view prefix = "OrloSupport-Setup-";
    constexpr std::string_view suffix = ".exe";
    if (!fileName.starts_with(prefix) || !fileName.ends_with(suffix)) return notFound(req);
    const auto token =
        normalizeToken(fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size()));
    if (!token || !s_.tokens.usable(*token)) {
        return errorResponse(req, http::status::not_found, "Installationstoken ungültig oder abgelaufen");
    }
    return executable(req, std::string(prefix) + *token + std::string(suffix));
}

Response Routes::staticFile(const Request& req) {
    auto file = resolveStatic(s_.config.consoleDir, req.target());
    if (!file) return notFound(req);
    http::file_body::value_type body;
    boost::system::error_code ec;
    body.open(file->c_str(), boost::beast::file_mode::scan, ec);
    if (ec) return notFound(req);
    FileResponse res{http::status::ok, req.version()};
    res.set(http::field::content_type, contentTypeFor(*file));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-cache");
    setPageHeaders(res, consolePolicy);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Upgrade Routes::upgrade(const Request& req, const RequestInfo& info) {
    const std::string_view path = pathOf(req);
    std::string client = clientAddress(info.remote, forwardedFor(req), s_.config.trustedProxies);
    if (path == "/ws/agent") {
        // Agents send no Origin; a browser always does, and no web page has
        // business on the agents' endpoint.
        if (!header(req, http::field::origin).empty()) {
            return Upgrade{errorResponse(req, http::status::forbidden, "Herkunft nicht erlaubt"), {}};
        }
        return Upgrade{std::nullopt, [this, client](std::shared_ptr<WsPeer> peer) {
                           return hub_.attachAgent(std::move(peer), client);
                       }};
    }
    if (path == "/ws/console") {
        if (!originOk(req, true)) {
            logf("Konsole: Herkunft %q abgewiesen", header(req, http::field::origin));
            return Upgrade{errorResponse(req, http::status::forbidden, "Herkunft nicht erlaubt"), {}};
        }
        auto token = sessionTokenFromCookies(header(req, http::field::cookie));
        auto tech = technician(req);
        if (!tech) return Upgrade{unavailable(req, notCheckable), {}};
        if (!*tech) return Upgrade{errorResponse(req, http::status::unauthorized, "Nicht angemeldet"), {}};
        return Upgrade{std::nullopt, [this, tech = **tech, token = *token, client](std::shared_ptr<WsPeer> peer) {
                           return hub_.attachConsole(std::move(peer), tech, token, client);
                       }};
    }
    return Upgrade{notFound(req), {}};
}

}  // namespace orlo::server
