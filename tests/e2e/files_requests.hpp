// The test requests of the file transfer checks (files.e2e.mjs):
// session_host.cpp documents them with the others.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orlo {
class Desktop;
class Session;
}  // namespace orlo

namespace orlo::e2e {

// Answers `type` into `answer` when it is one of the file requests; false
// (and `answer` untouched) for any other type. They work on any desktop.
bool fileTestRequest(Session& session, Desktop& desk, const std::string& type, const nlohmann::json& req,
                     nlohmann::json& answer);

}  // namespace orlo::e2e
