#include "hub/sessions.hpp"

#include <algorithm>

#include "util/secure_random.hpp"

namespace orlo::server {

RelaySession& SessionTable::open(std::uint64_t console, std::string agentKey, std::string tech, std::string target) {
    // 128 random bits: a session id cannot be guessed by another party.
    std::string id = randomHex(16);
    while (sessions_.contains(id)) id = randomHex(16);
    RelaySession& s = sessions_[id];
    s.id = id;
    s.console = console;
    s.agentKey = std::move(agentKey);
    s.tech = std::move(tech);
    s.target = std::move(target);
    return s;
}

RelaySession* SessionTable::find(const std::string& id) {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : &it->second;
}

RelaySession* SessionTable::findForConsole(const std::string& id, std::uint64_t console) {
    RelaySession* s = find(id);
    return s && s->console == console ? s : nullptr;
}

RelaySession* SessionTable::findForAgent(const std::string& id, const std::string& agentKey) {
    RelaySession* s = find(id);
    return s && s->agentKey == agentKey ? s : nullptr;
}

std::vector<std::string> SessionTable::ofConsole(std::uint64_t console) const {
    std::vector<std::string> out;
    for (const auto& [id, s] : sessions_) {
        if (s.console == console) out.push_back(id);
    }
    return out;
}

std::vector<std::string> SessionTable::ofAgent(const std::string& agentKey) const {
    std::vector<std::string> out;
    for (const auto& [id, s] : sessions_) {
        if (s.agentKey == agentKey) out.push_back(id);
    }
    return out;
}

std::size_t SessionTable::pendingOfConsole(std::uint64_t console) const {
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
        return entry.second.console == console && entry.second.state == SessionState::Requested;
    }));
}

std::size_t SessionTable::pendingOfAgent(const std::string& agentKey) const {
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
        return entry.second.agentKey == agentKey && entry.second.state == SessionState::Requested;
    }));
}

std::vector<std::string> SessionTable::requestedBefore(TimePoint t) const {
    std::vector<std::string> out;
    for (const auto& [id, s] : sessions_) {
        if (s.state == SessionState::Requested && s.requested < t) out.push_back(id);
    }
    return out;
}

std::optional<RelaySession> SessionTable::remove(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    RelaySession s = std::move(it->second);
    sessions_.erase(it);
    return s;
}

}  // namespace orlo::server
