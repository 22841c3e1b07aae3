#pragma once

#include <string>

namespace orvane::agent {

// One "[helvo-agent] text" line on stderr, which the start script sends to ~/.helvo-agent/helvo-agent.log.
void logLine(const std::string& text);

}  // namespace orvane::agent
