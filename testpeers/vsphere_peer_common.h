// What the Linux and the Windows halves of the vSphere peer fixture share.
#pragma once

#include <string>
#include <vector>

#include "testpeers/vsphere_peer.h"

namespace testpeers::detail {

// The peer's arguments after its program path; paths as the peer (a Linux
// program) sees them.
std::vector<std::string> VspherePeerArguments(const VspherePeerOptions& options, const std::string& certFile,
                                              const std::string& keyFile, const std::string& folder);

}  // namespace testpeers::detail
