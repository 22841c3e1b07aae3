#pragma once

#include <QString>

#include <optional>

namespace orvane {

inline constexpr int kAgentPort = 9200;
inline constexpr const char* kAgentProcessName = "helvo-agent";
inline constexpr const char* kAgentSystemPath = "/opt/helvo-agent/helvo-agent";
inline constexpr const char* kAgentHomePath = "${HOME:-/tmp}/.helvo-agent/helvo-agent";

// Remote shell texts of agent installation and start, and their readers.
// `agentPort` is the agent's port on the node (a constant of the system; tests move it).

// Prints "nvidia", "amd" or "unknown"; NVIDIA signs are tested first.
QString gpuVendorProbeCommand();
// "nvidia" or "amd" when the trimmed, lower-cased text is one of them, else "unknown".
QString normalizeVendor(const QString& text);
// uname -m names: x86_64 -> amd64, aarch64/arm64 -> arm64, anything else unchanged.
QString mapArchitecture(const QString& unameMachine);

// Installs /tmp/helvo-agent-upload into the home and (best effort) system locations.
QString installUploadedAgentCommand();
// Library path: the agent was written to the home location over SFTP.
QString installSftpAgentCommand();

QString alreadyRunningCheckCommand(int agentPort);
QString startAgentScript(const QString& nodeId, int agentPort);
// One sentence for the user about a failed start.
QString summarizeStartAgentFailure(const QString& stdErr, const QString& stdOut,
                                   const std::optional<QString>& fallbackError);

QString verifyDockerImageCommand(const QString& image);
QString loadDockerImageCommand(const QString& remoteTarPath, const std::optional<QString>& expectedImage);

}  // namespace orvane
