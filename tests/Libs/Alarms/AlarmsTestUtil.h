// The device fixture with one device of test points for alarm conditions.
#pragma once

#include "Alarms/AlarmDefinition.h"
#include "Alarms/Alarms.h"
#include "VirtualDeviceTestUtil.h"

namespace alarmtest {

using namespace vdtest;

// Dumps a new JSON value and releases it.
inline std::string DumpNew(json_t* json, size_t flags = JSON_COMPACT | JSON_SORT_KEYS) {
  std::string text = Dump(json, flags);
  json_decref(json);
  return text;
}

struct AlarmFixture : Fixture {
  VirtualDevice* dev = nullptr;
  void SetUp() override {
    Fixture::SetUp();
    dev = Make(kDevA, R"j([{"name":"t","type":11,"value":"DOUBLE(0)"},{"name":"s","type":12,"value":"STRING(on)"},)j"
                      R"j({"name":"b","type":9,"value":"BOOL(False)"}])j");
    AdoptAll();
  }
  void Set(const char* name, const char* text) {
    ComValue v = V(text);
    VirtualPoint_SetValue(P(dev, name), &v);
  }
  static std::string Addr(const char* name) { return std::string(kDevA) + "." + name; }
  // A leaf over point name as a JSON element.
  static std::string Leaf(const char* name, const char* op, const char* value) {
    return std::string("{\"point\":\"") + Addr(name) + "\",\"operator\":\"" + op + "\",\"value\":\"" + value + "\"}";
  }
  static AlarmDefinition* Def(const std::string& json) {
    json_t* j = J(json);
    AlarmDefinition* d = nullptr;
    EXPECT_EQ(AlarmDefinition_Create(j, &d), 0);
    json_decref(j);
    return d;
  }
};

}  // namespace alarmtest
