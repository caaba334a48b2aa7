// The start of the ownership harnesses that touch files: the paths anchored, the
// working directory and the system root (with /etc/ovex/certs) in a private folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Linux/SystemRoot.h"

namespace ovexfuzz {

inline void EnterOwnerTrustRoot(int* argc, char*** argv) {
  AnchorPaths(argc, argv);
  const std::string& folder = PrivateFolder(true);
  if (chdir(folder.c_str()) != 0) abort();
  if (system(("mkdir -p " + folder + "/root/etc/ovex/certs").c_str()) != 0) abort();
  if (SystemRoot_Set((folder + "/root").c_str()) != 0) abort();
}

}  // namespace ovexfuzz
