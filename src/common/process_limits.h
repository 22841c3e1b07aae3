#pragma once

#include <QString>

#include <optional>

namespace orvane {

// Every node costs several descriptors (pipes, sockets); lift the soft limit to the hard one.
void raiseOpenFileLimit();

// The open-file soft limit now; -1 when unlimited or unknown.
long long openFileLimit();

// A round may hold this many connections to each agent at once (the agent connection pool's
// cap per host), besides a reserve for the process's own files, the cloud and child processes.
inline constexpr long long kDescriptorsPerAgent = 6;
inline constexpr long long kDescriptorReserve = 128;

// Descriptors a round over `agents` agents may need at once.
long long descriptorsForAgents(long long agents);

// Why a round over `agents` agents cannot start under the open-file limit `limit` (-1:
// unlimited), naming both and the fix; nothing when the limit suffices.
std::optional<QString> descriptorShortfall(long long agents, long long limit = openFileLimit());

// Once a password is in memory, no core file may hold it and no same-user process may
// attach to read it. Stays off for the rest of the process: freed memory may still hold it.
void keepSecretsOutOfCoreDumps();

}  // namespace orvane
