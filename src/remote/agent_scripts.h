#pragma once

#include <QString>

#include <optional>

namespace orvane {

inline constexpr int kAgentPort = 9200;
inline constexpr const char* kAgentProcessName = "helvo-agent";
inline constexpr const char* kAgentSystemPath = "/opt/helvo-agent/helvo-agent";
// The agent's private directory (0700) on the node: its binary, its log and the campaign token.
inline constexpr const char* kAgentDirExpr = "${HOME:?HOME is not set}/.helvo-agent";

// Remote shell texts of agent installation and start, and their readers.
// `agentPort` is the agent's port on the node (a constant of the system; tests move it).

// Prints "nvidia", "amd" or "unknown"; NVIDIA signs are tested first.
QString gpuVendorProbeCommand();
// "nvidia" or "amd" when the trimmed, lower-cased text is one of them, else "unknown".
QString normalizeVendor(const QString& text);
// uname -m names: x86_64 -> amd64, aarch64/arm64 -> arm64, anything else unchanged.
QString mapArchitecture(const QString& unameMachine);

// Makes a private (0700) directory for one upload and prints its path.
QString privateUploadDirCommand();
// True for what privateUploadDirCommand printed: an absolute path of plain characters.
bool isPrivateUploadDir(const QString& path);

// Checks `uploadDir`/helvo-agent against `sha256` (hex), then installs it into the private agent
// directory and (as root, best effort) /opt/helvo-agent; the upload directory is removed.
QString installAgentCommand(const QString& uploadDir, const QString& sha256);

// Writes the first line of standard input as the token file (0600 in the 0700 agent directory).
QString agentTokenFromStdinCommand();
// The same without standard input (SFTP): prints the path to write "token.new" to;
// agentTokenCommitCommand() makes it 0600 and moves it into place.
QString agentTokenPrepareCommand();
QString agentTokenCommitCommand();

QString alreadyRunningCheckCommand(int agentPort);
// Starts the agent with the token file written before.
QString startAgentScript(const QString& nodeId, int agentPort);
// Stops the agent (SIGTERM, then SIGKILL after 10 s), removes its token file and the containers it
// named "helvo-*"; prints AGENT_STOPPED or AGENT_STILL_RUNNING.
QString stopAgentScript();
// One sentence for the user about a failed start.
QString summarizeStartAgentFailure(const QString& stdErr, const QString& stdOut,
                                   const std::optional<QString>& fallbackError);

QString verifyDockerImageCommand(const QString& image);
// Checks `uploadDir`/image.tar against `sha256` (hex), loads it, verifies the image when one is
// expected, and removes the upload directory.
QString loadDockerImageCommand(const QString& uploadDir, const QString& sha256,
                               const std::optional<QString>& expectedImage);

}  // namespace orvane
