// Texts that every user interface of the agent shows the same way: the
// support code, the list of connected technicians and the consent question.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlo {

// A code of exactly nine bytes as three groups of three joined by single
// spaces ("123 456 789"), easier to read out; any other code unchanged.
std::string displayCode(std::string_view code);

// The names for a sentence: "", "Anna", "Anna und Ben", "Anna, Ben und Cem".
std::string techList(const std::vector<std::string>& names);

// The question put to the customer when technician `tech` asks to connect.
std::string consentQuestion(std::string_view tech);

}  // namespace orlo
