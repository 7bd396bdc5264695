// The test requests of the file transfer checks (files.e2e.mjs):
// session_host.cpp documents them with the others.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orlo {
class Session;
class SyntheticDesktop;
}  // namespace orlo

namespace orlo::e2e {

// Answers `type` into `answer` when it is one of the file requests; false
// (and `answer` untouched) for any other type. `desk` is null unless the
// session runs on the synthetic desktop.
bool fileTestRequest(Session& session, SyntheticDesktop* desk, const std::string& type, const nlohmann::json& req,
                     nlohmann::json& answer);

}  // namespace orlo::e2e
