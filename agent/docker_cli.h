#pragma once

#include "process_runner.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::agent {

// How this node reaches Docker: plain "docker", else "sudo -n docker".
struct DockerCommand {
  std::vector<std::string> prefix;  // {"docker"} or {"sudo", "-n", "docker"}
  bool viaSudo() const { return prefix.size() > 1; }
};

struct DockerAttempt {
  std::optional<DockerCommand> command;  // the form that reached the daemon, if any
  ProcessResult result;                  // of that form, or of the last attempt
  std::string failure;                   // why no form reached the daemon
};

bool dockerInstalled();

// Runs `docker args`, and `sudo -n docker args` when plain docker could not reach the
// daemon (no permission on the socket, for example). An answer such as "No such image"
// counts as reaching the daemon.
DockerAttempt runDocker(const std::vector<std::string>& args, const ProcessOptions& options);

ProcessResult runWith(const DockerCommand& docker, const std::vector<std::string>& args, const ProcessOptions& options);

}  // namespace orvane::agent
