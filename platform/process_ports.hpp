#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace orvex::platform {

// The TCP ports (IPv4 and IPv6) on which process `pid` has a socket in listening state, each
// once, in the order of the first descriptor that listens on it. Read from the process's
// descriptor table and the kernel's TCP tables of its network namespace (/proc). Port 0 is
// never listed. Empty when the process does not exist, may not be inspected, or its tables
// cannot be read; a descriptor whose socket cannot be found in the tables is skipped.
std::vector<std::uint16_t> listeningTcpPorts(pid_t pid);

}  // namespace orvex::platform
