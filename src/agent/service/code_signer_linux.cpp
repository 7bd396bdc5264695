#include "agent/service/code_signer.hpp"

namespace orlo {

std::optional<std::string> codeSigner(const std::filesystem::path&) { return std::nullopt; }

}  // namespace orlo
