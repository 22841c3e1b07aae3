#include "docker_cli.h"

#include "text_util.h"

namespace orvane::agent {

namespace {

bool reachedDaemon(const ProcessResult& r) {
  return r.ok() || contains(r.err, "No such image") || contains(r.err, "No such object");
}

std::string firstLine(const ProcessResult& r) {
  if (!r.started) return r.startError;
  if (r.timedOut) return "timed out";
  const std::vector<std::string> errLines = lines(trim(r.err.empty() ? r.out : r.err));
  return errLines.empty() ? "exit code " + std::to_string(r.exitCode) : errLines.front();
}

}  // namespace

bool dockerInstalled() {
  return findExecutable("docker").has_value();
}

ProcessResult runWith(const DockerCommand& docker, const std::vector<std::string>& args,
                      const ProcessOptions& options) {
  std::vector<std::string> argv = docker.prefix;
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, options);
}

DockerAttempt runDocker(const std::vector<std::string>& args, const ProcessOptions& options) {
  DockerAttempt attempt;
  if (!dockerInstalled()) {
    attempt.failure = "docker is not installed on this node (not on PATH)";
    return attempt;
  }
  const DockerCommand plain{{"docker"}};
  attempt.result = runWith(plain, args, options);
  if (reachedDaemon(attempt.result)) {
    attempt.command = plain;
    return attempt;
  }
  attempt.failure = "docker: " + firstLine(attempt.result);
  if (!findExecutable("sudo")) return attempt;
  const DockerCommand sudo{{"sudo", "-n", "docker"}};
  ProcessResult viaSudo = runWith(sudo, args, options);
  if (reachedDaemon(viaSudo)) {
    attempt.command = sudo;
    attempt.result = std::move(viaSudo);
    attempt.failure.clear();
    return attempt;
  }
  attempt.failure += "; sudo -n docker: " + firstLine(viaSudo);
  attempt.result = std::move(viaSudo);
  return attempt;
}

}  // namespace orvane::agent
