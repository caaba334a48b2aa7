// A test CA and a server certificate for "localhost" signed by it, made with
// openssl in a test's folder: ca.key, ca.pem, srv.key, srv.pem (P-256, two days).
#pragma once

#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"

namespace ovextest {

// "" when made in the existing folder dir, else the failing step and its output.
inline std::string MakeLocalhostCertificates(const std::string& dir) {
  WriteFile(dir + "/ext.cnf", "subjectAltName=DNS:localhost\n");
  std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Test CA"},
      {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       dir + "/srv.key", "-out", dir + "/srv.csr", "-subj", "/CN=localhost"},
      {"/usr/bin/openssl", "x509", "-req", "-in", dir + "/srv.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
       "-CAcreateserial", "-out", dir + "/srv.pem", "-days", "2", "-extfile", dir + "/ext.cnf"},
  };
  for (const auto& step : steps) {
    ProcessResult r = RunProcess(step, true);
    if (r.status != 0) return step[1] + ": " + r.out;
  }
  return "";
}

}  // namespace ovextest
