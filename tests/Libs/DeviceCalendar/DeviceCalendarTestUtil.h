// Helpers of the calendar store tests: event texts, transactions and a log capture.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include "DeviceCalendar/DeviceCalendar.h"
#include "LogCapture.h"
#include "OLog/OLog.h"
#include "TestSupport.h"

namespace caltest {

inline const char* const kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kFolder = std::string("calendars/") + kId;

inline std::string Ics(const std::string& uid, const std::string& start, const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:" + start + "\r\n" + extra +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A transaction built from strings that live as long as the object.
struct Tx {
  struct Entry {
    int kind;
    std::string name, data, ifMatch;
    bool hasMatch;
  };
  std::vector<Entry> entries;
  Tx& put(const std::string& name, const std::string& data, const char* ifMatch = nullptr) {
    entries.push_back({DEVICECALENDAR_OP_PUT, name, data, ifMatch ? ifMatch : "", ifMatch != nullptr});
    return *this;
  }
  Tx& remove(const std::string& name, const char* ifMatch = nullptr) {
    entries.push_back({DEVICECALENDAR_OP_REMOVE, name, "", ifMatch ? ifMatch : "", ifMatch != nullptr});
    return *this;
  }
  int commit(DeviceCalendar* cal, const char* txid, DeviceCalendar_CommitResult* result = nullptr,
             int hasIfRevision = 0, uint64_t ifRevision = 0) const {
    std::vector<DeviceCalendar_Op> ops;
    for (const Entry& e : entries)
      ops.push_back({e.kind, e.name.c_str(), (const uint8_t*)e.data.data(), (uint32_t)e.data.size(),
                     e.hasMatch ? e.ifMatch.c_str() : nullptr});
    return DeviceCalendar_Commit(cal, ops.data(), ops.size(), txid, hasIfRevision, ifRevision, nullptr, result);
  }
};

using ovextest::LogCapture;

using ovextest::Listing;

// Event files and their contents.
inline std::map<std::string, std::string> EventFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& n : Listing(folder))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ics") == 0) files[n] = ovextest::ReadFile(folder + "/" + n);
  return files;
}

inline std::vector<std::string> IndexNames(const DeviceCalendar* cal) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < cal->indexCount; i++) names.push_back(cal->index[i].name);
  return names;
}

}  // namespace caltest
