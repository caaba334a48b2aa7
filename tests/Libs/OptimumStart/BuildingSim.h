// building_sim.py in its stepping mode as a test's peer: started by pid with
// pipes on its standard input and output; each Read takes the next sample,
// each Heat sends the heat fraction of the next minute.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "TestSupport.h"

extern char** environ;

namespace buildingsim {

class Building {
 public:
  bool Start(const char* seed) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    std::string py = "/usr/bin/python3", script = ovextest::SourceDir() + "/tests/Libs/OptimumStart/building_sim.py";
    std::string mode = "step", seedText = seed;
    char* argv[] = {py.data(), script.data(), mode.data(), seedText.data(), nullptr};
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&a, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&a, in[1]);
    posix_spawn_file_actions_addclose(&a, out[0]);
    int rc = posix_spawn(&pid_, argv[0], &a, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&a);
    close(in[0]);
    close(out[1]);
    if (rc != 0) return false;
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    return to_ && from_;
  }
  ~Building() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  // The measured indoor and outdoor temperatures and the true air temperature.
  bool Read(uint64_t* ms, double* indoor, double* outdoor, double* air) {
    return std::fscanf(from_, " S %" SCNu64 " %lf %lf %lf", ms, indoor, outdoor, air) == 4;
  }
  void Heat(double fraction) {
    std::fprintf(to_, "%.6f\n", fraction);
    std::fflush(to_);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace buildingsim
