#pragma once

namespace orvane {

// Every node costs several descriptors (pipes, sockets); lift the soft limit to the hard one.
void raiseOpenFileLimit();

// Once a password is in memory, no core file may hold it and no same-user process may
// attach to read it. Stays off for the rest of the process: freed memory may still hold it.
void keepSecretsOutOfCoreDumps();

}  // namespace orvane
