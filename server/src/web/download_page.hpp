// The public page from which a customer downloads the quick-support program.
#pragma once

#include <string>

namespace orlo::server {

// The HTML of the page; `available` says whether a program is on offer.
std::string downloadPageHtml(bool available);

}  // namespace orlo::server
