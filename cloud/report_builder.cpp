#include "report_builder.h"

#include "check_results.h"
#include "step_catalog.h"

#include <cstdio>
#include <sstream>

namespace orvane::cloud {

namespace {

constexpr size_t kMaxRows = 200;

// Table cells: a "|" or a line break would break the row.
std::string cell(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n' || c == '\r')
      out += ' ';
    else
      out += c;
  }
  constexpr size_t limit = 300;
  if (out.size() > limit) {
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out = out.substr(0, end) + "…";
  }
  return out;
}

std::string oneDecimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string metricText(const Json& summary, const char* key) {
  auto value = numberAt(summary, key);
  return value ? oneDecimal(*value) : "n/a";
}

const Submission* submissionOf(const ReportInput& input, const std::string& step) {
  for (const Submission& s : input.submissions)
    if (s.step == step) return &s;
  return nullptr;
}

struct Issue {
  std::string node, check, step, error;
};

std::vector<Issue> issuesOf(const ReportInput& input) {
  std::vector<Issue> issues;
  for (const Submission& s : input.submissions)
    for (const Json& record : s.results) {
      if (recordPassed(record)) continue;
      const Json& data = record.contains("data") ? record["data"] : Json::object();
      std::string error = errorTextOf(data);
      if (error.empty()) error = "status " + textOr(data, "status");
      issues.push_back({recordNode(record), textOr(record, "test_id", "unknown check"), s.step, error});
    }
  return issues;
}

void moreRows(std::ostringstream& md, size_t total) {
  if (total > kMaxRows) md << "\n*… and " << (total - kMaxRows) << " more.*\n";
}

// One line of what a diagnostic found: its status and the first line of output, or the error.
std::string diagnosticFinding(const Json& result) {
  if (!result.is_object()) return "no answer yet";
  const std::string status = textOr(result, "status", "?");
  for (const char* key : {"error", "error_message", "raw_output", "stdout"}) {
    const std::string text = textOr(result, key);
    if (!text.empty()) return status + ": " + text.substr(0, text.find('\n'));
  }
  return status;
}

void writeSummary(std::ostringstream& md, const ReportInput& input, const std::vector<Issue>& issues, bool certified) {
  const Json& summary = input.summary;
  const std::string status = input.submissions.empty() ? "NO RESULTS"
                             : !issues.empty()         ? "FAILED"
                             : certified               ? "PASSED"
                                                       : "INCOMPLETE";
  md << "## Executive Summary\n\n";
  md << "Overall validation status: **" << status << "**.\n\n";
  if (input.round)
    md << summary["passed_checks"].get<int>() << " of " << summary["total_checks"].get<int>()
       << " checks passed in round " << *input.round << "; " << issues.size() << " failed.\n\n";
  else
    md << "No step results were submitted for this session.\n\n";
  if (input.status == "cancelled") md << "The session was cancelled by the operator.\n\n";

  md << "| Metric | Value | Unit |\n|--------|-------|------|\n";
  md << "| FP16 Compute | " << metricText(summary, "fp16_tflops") << " | TFLOPS |\n";
  md << "| HBM Bandwidth | " << metricText(summary, "hbm_bw_gbps") << " | GB/s |\n";
  md << "| Interconnect BW | " << metricText(summary, "interconnect_bw_gbps") << " | GB/s |\n";
  md << "| NCCL BW | " << metricText(summary, "nccl_bw_gbps") << " | GB/s |\n";
  md << "| Inference Throughput | " << metricText(summary, "throughput") << " | tokens/s |\n";
  md << "| GPU Memory | " << metricText(summary, "memory_gb") << " | GB |\n";
  md << "| GPUs | " << summary["gpu_count"].get<int>() << " | count |\n\n";
}

void writeSteps(std::ostringstream& md, const ReportInput& input) {
  md << "## Step Results\n\n| Step | Name | Checks | Passed | Failed | Status |\n"
        "|------|------|--------|--------|--------|--------|\n";
  for (const StepDefinition& step : planSteps()) {
    const Submission* s = submissionOf(input, step.id);
    if (!s) {
      md << "| " << step.id << " | " << step.name << " | 0 | 0 | 0 | NOT RUN |\n";
      continue;
    }
    md << "| " << step.id << " | " << step.name << " | " << s->results.size() << " | " << s->passed << " | "
       << s->failed << " | " << (s->failed ? "FAILED" : "PASSED") << " |\n";
  }
  // Steps outside the plan still show what was submitted.
  for (const Submission& s : input.submissions)
    if (!stepDefinition(s.step) || s.step == "health.1")
      md << "| " << cell(s.step) << " | - | " << s.results.size() << " | " << s.passed << " | " << s.failed << " | "
         << (s.failed ? "FAILED" : "PASSED") << " |\n";
  md << "\n";
}

void writeIssues(std::ostringstream& md, const std::vector<Issue>& issues) {
  if (issues.empty()) return;
  md << "## Issues\n\n| Node | Check | Step | Error |\n|------|-------|------|-------|\n";
  for (size_t i = 0; i < issues.size() && i < kMaxRows; ++i)
    md << "| " << cell(issues[i].node) << " | " << cell(issues[i].check) << " | " << cell(issues[i].step) << " | "
       << cell(issues[i].error) << " |\n";
  moreRows(md, issues.size());
  md << "\n";
}

void writeSuggestions(std::ostringstream& md, const Json& suggestions) {
  if (suggestions.empty()) return;
  md << "## AI Suggestions\n\n";
  for (size_t i = 0; i < suggestions.size() && i < kMaxRows; ++i) {
    const Json& s = suggestions[i];
    md << "- **" << textOr(s, "node_id") << " / " << textOr(s, "test_id") << "** (" << textOr(s, "title")
       << "): " << textOr(s, "likely_cause") << " " << textOr(s, "fix") << "\n";
  }
  moreRows(md, suggestions.size());
  md << "\n";
}

void writeDiagnostics(std::ostringstream& md, const Json& diagnostics) {
  if (diagnostics.empty()) return;
  md << "## Diagnostics\n\n| Request | Node | Step | Status | Finding |\n"
        "|---------|------|------|--------|---------|\n";
  for (size_t i = 0; i < diagnostics.size() && i < kMaxRows; ++i) {
    const Json& d = diagnostics[i];
    md << "| " << textOr(d, "request_id") << " | " << cell(textOr(d, "node_id")) << " | " << cell(textOr(d, "step"))
       << " | " << textOr(d, "status") << " | " << cell(diagnosticFinding(d["result"])) << " |\n";
  }
  moreRows(md, diagnostics.size());
  md << "\n";
}

}  // namespace

bool isCertified(const ReportInput& input) {
  for (const StepDefinition& step : planSteps()) {
    const Submission* s = submissionOf(input, step.id);
    if (!s || s->failed > 0) return false;
  }
  return true;
}

std::string buildReportMarkdown(const ReportInput& input, const std::string& reportId,
                                std::chrono::system_clock::time_point generatedAt) {
  const bool certified = isCertified(input);
  const std::vector<Issue> issues = issuesOf(input);
  std::ostringstream md;
  md << "# GPU Cluster Performance & Validation Report\n\n";
  md << "**Session:** " << input.sessionId << "\n";
  md << "**Report ID:** " << reportId << "\n";
  md << "**Report Generated:** " << isoTimestamp(generatedAt) << "\n";
  md << "**Nodes:** " << input.clusterIps.size() << " uploaded, " << input.inventoryNodes << " with inventory\n\n";
  md << "---\n\n";
  writeSummary(md, input, issues, certified);
  writeSteps(md, input);
  writeIssues(md, issues);
  writeSuggestions(md, input.suggestions);
  writeDiagnostics(md, input.diagnostics);
  md << "## Certification Statement\n\n";
  if (certified) {
    md << "This cluster is **CERTIFIED** for production GPU workloads as of " << isoDate(generatedAt) << ".\n\n";
  } else {
    md << "This cluster is **NOT CERTIFIED**. ";
    if (!issues.empty())
      md << "Please resolve the issues listed above and re-run validation.\n\n";
    else
      md << "Not every validation step has completed; run the full validation plan.\n\n";
  }
  md << "---\n*Report generated by helvo-cloud.*\n";
  return md.str();
}

}  // namespace orvane::cloud
