#pragma once

#include "session_store.h"

#include <chrono>
#include <string>

namespace orvane::cloud {

// The validation report of a session in Markdown: summary, per-step results, issues,
// suggestions, diagnostics and the certification statement. Long lists are cut so the
// report stays readable (and well below a megabyte) on large clusters.
std::string buildReportMarkdown(const ReportInput& input, const std::string& reportId,
                                std::chrono::system_clock::time_point generatedAt);

// Certified only when every plan step ran in the latest round and none had a failed check.
bool isCertified(const ReportInput& input);

}  // namespace orvane::cloud
