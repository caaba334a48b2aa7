// Appends and single-slot reads per second of our time-series files beside
// librrd on a round-robin database of the same number of rows and a 60 s step:
// one DOUBLE series (a year of rows) and 100 series (a week of rows each), with
// and without a sync per update (ours: the fsyncs of its write order, or flushes
// only through the file-operation seam; librrd: an fdatasync after each
// rrd_update_r, or none). Every case runs for at most kCaseSeconds, so the whole
// run stays under a minute. Usage: timeseries_bench [folder] (default: the
// working folder); the files live in a scratch folder inside it, removed at the end.
#include <fcntl.h>
#include <rrd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Folder.h"
#include "TimeSeries/TimeSeries.h"

namespace {

constexpr double kCaseSeconds = 3.0;
constexpr uint64_t kStepMs = 60000;
constexpr uint64_t kYearRows = 525600;
constexpr uint64_t kWeekRows = 10080;
constexpr int kMany = 100;
constexpr uint64_t kStartMs = 1704067200000ull;  // 2024-01-01 00:00 UTC

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }


void FlushOnly(FileEEPROM* file) {
  if (file && file->file) fflush(file->file);
}

std::string SeriesName(int i) {
  char name[40];
  snprintf(name, sizeof name, "0000%04x-0000-4000-8000-000000000000", i);
  return name;
}

struct Result {
  const char* what;
  uint64_t ops;
  double seconds;
};
std::vector<Result> g_Results;

void Report(const char* what, uint64_t ops, double seconds) {
  g_Results.push_back({what, ops, seconds});
  printf("%-52s %9llu ops %6.2f s %12.0f /s\n", what, (unsigned long long)ops, seconds, ops / seconds);
  fflush(stdout);
}

// ---- ours ----

std::vector<TimeSeries*> OpenOurs(int count, uint64_t rows) {
  std::vector<TimeSeries*> all;
  for (int i = 0; i < count; i++) {
    TimeSeries* s = nullptr;
    if (TimeSeries_InitializePtr(SeriesName(i).c_str(), &s) < 0) abort();
    TimeSeries_Create(s, kStartMs, kStepMs, ComValue_Type_DOUBLE);
    TimeSeries_SetCircular(s, rows, kStartMs);
    all.push_back(s);
  }
  return all;
}

// Appends round-robin over the series; returns the appends per series done.
uint64_t AppendOurs(std::vector<TimeSeries*>& all, uint64_t from, const char* what) {
  Clock::time_point t0 = Clock::now();
  uint64_t ops = 0;
  while (Seconds(t0) < kCaseSeconds) {
    for (TimeSeries* s : all) {
      ComValue v;
      ComValue_Clear(&v);
      ComValue_SetDouble(&v, (double)(from + ops), true);
      uint64_t at = kStartMs + (from + ops / all.size()) * kStepMs;
      if (TimeSeries_SetValue(s, &at, &v, 1) != 0) abort();
      ops++;
    }
  }
  Report(what, ops, Seconds(t0));
  return ops / all.size();
}

// Slots still held after n appends to a ring of rows: [first, n).
uint64_t FirstHeld(uint64_t n, uint64_t rows) { return n > rows - 8 ? n - (rows - 8) : 0; }

void ReadOurs(std::vector<TimeSeries*>& all, uint64_t first, uint64_t written, const char* what) {
  std::mt19937_64 random(7);
  Clock::time_point t0 = Clock::now();
  uint64_t ops = 0;
  while (Seconds(t0) < kCaseSeconds) {
    for (int i = 0; i < 1000; i++, ops++) {
      TimeSeries* s = all[ops % all.size()];
      uint64_t slot = first + random() % (written - first);
      uint64_t at = kStartMs + slot * kStepMs;
      ComValue v;
      if (TimeSeries_GetValue(s, &at, &v, 0) != 0) abort();
    }
  }
  Report(what, ops, Seconds(t0));
}

// ---- librrd ----

const time_t kStartS = (time_t)(kStartMs / 1000);

std::vector<std::string> CreateRrd(int count, uint64_t rows) {
  std::vector<std::string> files;
  std::string rra = "RRA:AVERAGE:0.5:1:" + std::to_string(rows);
  const char* args[] = {"DS:v:GAUGE:120:U:U", rra.c_str()};
  for (int i = 0; i < count; i++) {
    std::string file = "rrd-" + std::to_string(i) + ".rrd";
    rrd_clear_error();
    if (rrd_create_r(file.c_str(), kStepMs / 1000, kStartS - 60, 2, args) != 0) {
      fprintf(stderr, "rrd_create_r: %s\n", rrd_get_error());
      abort();
    }
    files.push_back(file);
  }
  return files;
}

uint64_t AppendRrd(const std::vector<std::string>& files, uint64_t from, bool sync, const char* what) {
  std::vector<int> fds;
  if (sync)
    for (const std::string& f : files) fds.push_back(open(f.c_str(), O_RDONLY));
  Clock::time_point t0 = Clock::now();
  uint64_t ops = 0;
  while (Seconds(t0) < kCaseSeconds) {
    for (size_t i = 0; i < files.size(); i++) {
      uint64_t n = from + ops / files.size();
      char update[64];
      snprintf(update, sizeof update, "%lld:%llu", (long long)(kStartS + (time_t)(n * 60)), (unsigned long long)n);
      const char* argv[] = {update};
      rrd_clear_error();
      if (rrd_update_r(files[i].c_str(), nullptr, 1, argv) != 0) {
        fprintf(stderr, "rrd_update_r: %s\n", rrd_get_error());
        abort();
      }
      if (sync) fdatasync(fds[i]);
      ops++;
    }
  }
  Report(what, ops, Seconds(t0));
  for (int fd : fds) close(fd);
  return ops / files.size();
}

void ReadRrd(const std::vector<std::string>& files, uint64_t first, uint64_t written, const char* what) {
  std::mt19937_64 random(7);
  Clock::time_point t0 = Clock::now();
  uint64_t ops = 0;
  while (Seconds(t0) < kCaseSeconds) {
    for (int i = 0; i < 100; i++, ops++) {
      const std::string& f = files[ops % files.size()];
      time_t end = kStartS + (time_t)((first + random() % (written - first) + 1) * 60);
      time_t start = end - 60;
      unsigned long step = 60, count = 0;
      char** names = nullptr;
      rrd_value_t* data = nullptr;
      if (rrd_fetch_r(f.c_str(), "AVERAGE", &start, &end, &step, &count, &names, &data) != 0) abort();
      for (unsigned long k = 0; k < count; k++) rrd_freemem(names[k]);
      rrd_freemem(names);
      rrd_freemem(data);
    }
  }
  Report(what, ops, Seconds(t0));
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  std::string scratch = folder + "/ts-bench-XXXXXX";
  if (!mkdtemp(scratch.data()) || chdir(scratch.c_str()) != 0) {
    perror("scratch folder");
    return 1;
  }
  printf("file system: %s\nfolder: %s\n", ovexbench::FileSystem(".").c_str(), scratch.c_str());
  printf("one DOUBLE series of %llu rows, %d series of %llu rows; step 60 s; %.0f s per case\n\n",
         (unsigned long long)kYearRows, kMany, (unsigned long long)kWeekRows, kCaseSeconds);
  const TimeSeriesFileOps flushOnly = {nullptr, nullptr, nullptr, nullptr, FlushOnly, nullptr, nullptr, nullptr};

  {
    std::vector<TimeSeries*> one = OpenOurs(1, kYearRows);
    uint64_t n = AppendOurs(one, 0, "ours  append, 1 series, fsync (3 per value)");
    TimeSeries_SetFileOps(&flushOnly);
    n += AppendOurs(one, n, "ours  append, 1 series, no sync");
    TimeSeries_SetFileOps(nullptr);
    ReadOurs(one, FirstHeld(n, kYearRows), n, "ours  read one slot, 1 series");
    for (TimeSeries* s : one) TimeSeries_DisposePtr(&s);
  }
  {
    std::vector<std::string> one = CreateRrd(1, kYearRows);
    uint64_t n = AppendRrd(one, 0, true, "rrd   append, 1 series, fdatasync");
    n += AppendRrd(one, n, false, "rrd   append, 1 series, no sync");
    ReadRrd(one, FirstHeld(n, kYearRows), n, "rrd   read one row (fetch), 1 series");
  }
  {
    std::vector<TimeSeries*> many = OpenOurs(kMany, kWeekRows);
    uint64_t n = AppendOurs(many, 0, "ours  append, 100 series, fsync (3 per value)");
    TimeSeries_SetFileOps(&flushOnly);
    n += AppendOurs(many, n, "ours  append, 100 series, no sync");
    TimeSeries_SetFileOps(nullptr);
    ReadOurs(many, FirstHeld(n, kWeekRows), n, "ours  read one slot, 100 series");
    for (TimeSeries* s : many) TimeSeries_DisposePtr(&s);
  }
  {
    std::vector<std::string> many = CreateRrd(kMany, kWeekRows);
    uint64_t n = AppendRrd(many, 0, true, "rrd   append, 100 series, fdatasync");
    n += AppendRrd(many, n, false, "rrd   append, 100 series, no sync");
    ReadRrd(many, FirstHeld(n, kWeekRows), n, "rrd   read one row (fetch), 100 series");
  }
  if (chdir("..") != 0) return 1;
  Folder_Remove(scratch.c_str());
  return 0;
}
