#pragma once

namespace orvane {

// Every node costs several descriptors (pipes, sockets); lift the soft limit to the hard one.
void raiseOpenFileLimit();

}  // namespace orvane
