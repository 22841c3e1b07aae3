#include "host_check_skill.h"

#include "health_check.h"
#include "log.h"
#include "process_runner.h"

#include <cmath>
#include <cstdio>

namespace orvane::agent {

namespace {

constexpr double kDefaultCommandTimeout = 300;
constexpr double kMaxCommandTimeout = 24 * 3600;

std::vector<std::string> commandArgs(const Json& data) {
  std::vector<std::string> args;
  auto it = data.find("args");
  if (it == data.end() || it->is_null()) return args;
  if (!it->is_array()) throw RpcError(rpc_code::invalidParams, "Invalid params: \"args\" must be a list of texts");
  for (const Json& arg : *it) {
    if (!arg.is_string()) throw RpcError(rpc_code::invalidParams, "Invalid params: \"args\" must be a list of texts");
    args.push_back(arg.get<std::string>());
  }
  return args;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds == std::floor(seconds) ? "%.0f s" : "%.1f s", seconds);
  return text;
}

double commandTimeout(const Json& data) {
  auto it = data.find("timeout_seconds");
  if (it == data.end() || it->is_null()) return kDefaultCommandTimeout;
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0)
    throw RpcError(rpc_code::invalidParams, "Invalid params: \"timeout_seconds\" must be a positive number");
  return std::min(it->get<double>(), kMaxCommandTimeout);
}

SkillReply runCommandForm(const SkillRequest& request) {
  const Json& data = request.data;
  if (!request.caller.authenticated)
    throw RpcError(rpc_code::forbidden,
                   "Forbidden: the command form of host-check needs the campaign's bearer token; this agent was "
                   "started without HELVO_AGENT_TOKEN_FILE, so it runs no commands");
  const std::string testId = optionalText(data, "test_id");
  const std::string command = requiredText(data, "command");
  std::vector<std::string> argv{command};
  for (std::string& arg : commandArgs(data)) argv.push_back(std::move(arg));
  const double timeout = commandTimeout(data);

  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  const ProcessResult r = runProcess(argv, options);

  Json out{{"test_id", testId}, {"command", command}};
  std::string error;
  if (!r.started) {
    out["exit_code"] = 127;
    out["raw_output"] = "helvo-agent: " + r.startError + "\n";
    error = r.startError;
  } else {
    out["exit_code"] = r.exitCode;
    std::string raw = r.combined();
    if (r.truncated) raw += "\n[output truncated by helvo-agent at 8 MiB per stream]\n";
    if (r.timedOut) {
      if (!raw.empty() && raw.back() != '\n') raw += '\n';
      raw += "helvo-agent: killed after the time-out of " + secondsText(timeout) + "\n";
      error = "timed out after " + secondsText(timeout);
    } else if (r.exitCode != 0) {
      error = "exit code " + std::to_string(r.exitCode);
    }
    out["raw_output"] = std::move(raw);
  }
  out["timed_out"] = r.timedOut;
  out["status"] = error.empty() ? "PASSED" : "FAILED";
  if (!error.empty()) out["error_message"] = command + ": " + error;
  out["duration_seconds"] = std::round(r.durationSeconds * 1000) / 1000;
  logLine("host-check command " + command + (testId.empty() ? "" : " (" + testId + ")") + " -> exit " +
          out["exit_code"].dump() + (r.timedOut ? " (timed out)" : ""));
  // The caller reads the text followed by "raw_output", so the text stays empty.
  return SkillReply{"", std::move(out)};
}

SkillReply runTestForm(const AgentConfig& config, const SkillRequest& request) {
  const std::string testId = requiredText(request.data, "test_id");
  const HealthCheck* check = findHealthCheck(testId);
  if (!check)
    throw RpcError(rpc_code::invalidParams, "Unknown host check: " + testId +
                                                " (this agent runs health.1.1 to health.1." +
                                                std::to_string(healthChecks().size()) + ")");
  CheckContext context(config);
  Json data = runHealthCheck(*check, context);
  data["node_id"] = optionalText(request.data, "node_id", config.nodeId);
  logLine("host-check " + testId + " -> " + data["status"].get<std::string>());
  std::string text = data["raw_output"].get<std::string>();
  return SkillReply{std::move(text), std::move(data)};
}

}  // namespace

Skill hostCheckSkill(const AgentConfig& config) {
  Skill skill;
  skill.id = "host-check";
  skill.name = "Host health checks";
  skill.description =
      "Runs one of the node's 26 health checks (test_id health.1.1 to health.1.26: kernel, GPU driver and state, ECC, "
      "XID events, PCIe, NVLink, memory, disks, Docker, time sync, limits, IOMMU, RDMA, ...), or, with \"command\", "
      "runs a program with its arguments under a time-out for callers with the campaign's bearer token.";
  skill.tags = {"health", "preflight", "command"};
  skill.examples = {
      R"({"skill": "host-check", "test_id": "health.1.1", "node_id": "gpu-node-01"})",
      R"({"skill": "host-check", "test_id": "probe", "command": "df", "args": ["-BG", "/"], "timeout_seconds": 60})"};
  skill.handle = [config](const SkillRequest& request) {
    return request.data.contains("command") ? runCommandForm(request) : runTestForm(config, request);
  };
  return skill;
}

}  // namespace orvane::agent
