// Runs the python SPAKE2+ peer (spake2p_peer.py) and splits its answer into words.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../support/ProcessRun.h"
#include "../../support/TestSupport.h"

namespace spake2ptest {

inline std::vector<std::string> Peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/OwnerTrust/spake2p_peer.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  ovextest::ProcessResult r = ovextest::RunProcess(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace spake2ptest
