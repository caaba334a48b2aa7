// Peripheral settings blocks (current and older versions), JSON settings, the
// conversions and the digital filter; sensor curves against numpy.interp over a
// Pt1000 table of IEC 60751, and the curve files and cache.
#include "Hardware/PeripheralTypes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestSupport.h"

namespace {

struct Block {
  Buffer b;
  Block() { Buffer_Allocate(&b, 64, 1); }
  explicit Block(const std::vector<uint8_t>& bytes) {
    Buffer_Allocate(&b, 64, 1);
    Buffer_AddBuffer(&b, bytes.data(), (uint32_t)bytes.size());
  }
  ~Block() { Buffer_Free(&b); }
};

std::string Dump(json_t* j) {
  char* text = json_dumps(j, JSON_COMPACT | JSON_PRESERVE_ORDER);
  std::string out = text ? text : "";
  free(text);
  json_decref(j);
  return out;
}

json_t* Parse(const char* text) {
  json_error_t e;
  return json_loads(text, 0, &e);
}

TEST(PeripheralTypes, BlocksRoundTripThroughJSONAndTheTables) {
  ovextest::TempDir dir;
  struct Case {
    uint8_t type;
    const char* json;
    const char* expected;  // ToJSON after FromJSON and Read
  } cases[] = {
      {2, R"({"inverted": 1, "minOnTime": 5, "maxOffTime": 7, "minOffTime": "x"})",
       R"({"inverted":true,"minOnTime":5,"maxOnTime":0,"minOffTime":0,"maxOffTime":7})"},
      {5, R"({"sensor": "Linear", "measurement": "mA", "unit": 5, "linear": {"inMax": 20}})",
       R"({"measurement":"mA","sensor":"Linear","unit":5,"linear":{"inMin":0.0,"inMax":20.0,"outMin":0.0,"outMax":100.0},"filter":{"value":0,"threshold":0,"aggression":0}})"},
      {5, R"({"sensor": "NoSuchCurve", "measurement": "mA", "unit": 99})",
       R"({"measurement":"Ohm","sensor":"NoSuchCurve","unit":0,"linear":{"inMin":0.0,"inMax":10.0,"outMin":0.0,"outMax":100.0},"filter":{"value":0,"threshold":0,"aggression":0}})"},
      {6, R"({"conversion": "Linear", "filter": {"value": 3}})",
       R"({"conversion":"Linear","unit":0,"linear":{"inMin":0.0,"inMax":100.0,"outMin":0.0,"outMax":10.0},"filter":{"value":3,"threshold":0,"aggression":0}})"},
      {9, "{}", "{}"},
      {10, R"({"interval": 60})", R"({"interval":60})"},
  };
  for (const Case& c : cases) {
    json_t* in = Parse(c.json);
    Block block;
    ASSERT_EQ(Peripheral_Functions_FromJSON[c.type](in, &block.b), 0) << c.json;
    json_decref(in);
    EXPECT_LE(block.b.length, Peripheral_Function_FileSize[c.type]) << c.json;
    void* object = nullptr;
    ASSERT_EQ(Peripheral_Functions_Init[c.type](nullptr, &object), 0);
    ASSERT_EQ(Peripheral_Functions_Read[c.type](object, &block.b), 0) << c.json;
    EXPECT_EQ(Dump(Peripheral_Functions_ToJSON[c.type](object)), c.expected);
    Block again;
    ASSERT_EQ(Peripheral_Functions_Write[c.type](object, &again.b), 0);
    EXPECT_EQ(ovextest::Hex(again.b.data, again.b.length), ovextest::Hex(block.b.data, block.b.length)) << c.json;
    EXPECT_EQ(Peripheral_Functions_Work[c.type](object, 0), 0);
    Peripheral_Functions_Dispose[c.type](&object);
    EXPECT_EQ(object, nullptr);
  }
  for (uint8_t t : {0, 1, 4, 7, 8}) EXPECT_EQ(Peripheral_Functions_Init[t], nullptr) << (int)t;
}

TEST(PeripheralTypes, OlderAndRefusedBlocks) {
  Peripheral_AnalogInput a;
  Peripheral_AnalogInput_Initialize(&a, nullptr);
  // Version 2, sensor code 2: "PT1000", unit 0, the four floats.
  Block v2({2, 1, 2, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x42, 0xC8, 0, 0, 0, 0, 0, 9});
  ASSERT_EQ(Peripheral_Functions_Read[5](&a, &v2.b), 0);
  EXPECT_STREQ(a.sensor, "PT1000");
  EXPECT_EQ(a.unit, 0);
  EXPECT_EQ(a.measurement, 1);
  EXPECT_FLOAT_EQ(a.inMin, 1.0f);
  EXPECT_FLOAT_EQ(a.inMax, 2.0f);
  EXPECT_FLOAT_EQ(a.outMax, 100.0f);
  EXPECT_EQ(a.filterValue, 9u);  // the other two filter values are missing and stay 0
  Block v1({1, 2, 0, 0, 0, 4});
  ASSERT_EQ(Peripheral_Functions_Read[5](&a, &v1.b), 0);
  EXPECT_STREQ(a.sensor, "None");
  EXPECT_FLOAT_EQ(a.inMax, 10.0f);
  EXPECT_EQ(a.filterValue, 4u);
  Block v3({3, 0, 9, 7});
  ASSERT_EQ(Peripheral_Functions_Read[5](&a, &v3.b), 0);
  EXPECT_STREQ(a.sensor, "None");  // code 9 names nothing
  EXPECT_EQ(a.unit, 7);
  Peripheral_AnalogOutput o;
  Peripheral_AnalogOutput_Initialize(&o, nullptr);
  Block ov1({1, 0, 0, 0, 8});
  ASSERT_EQ(Peripheral_Functions_Read[6](&o, &ov1.b), 0);
  EXPECT_EQ(o.conversion, 0);
  EXPECT_FLOAT_EQ(o.inMax, 100.0f);
  EXPECT_FLOAT_EQ(o.outMax, 10.0f);
  struct Refused {
    uint8_t type;
    std::vector<uint8_t> bytes;
  } refused[] = {{2, {2}}, {5, {5}}, {6, {3}}, {9, {0}}, {10, {2, 0, 1}}, {2, {}}};
  for (const Refused& r : refused) {
    void* object = nullptr;
    Peripheral_Functions_Init[r.type](nullptr, &object);
    Block b(r.bytes);
    EXPECT_LT(Peripheral_Functions_Read[r.type](object, &b.b), 0) << (int)r.type;
    Peripheral_Functions_Dispose[r.type](&object);
  }
}

TEST(PeripheralTypes, LinearConversionAndDigitalFilter) {
  Peripheral_AnalogInput a;
  Peripheral_AnalogInput_Initialize(&a, nullptr);
  EXPECT_FLOAT_EQ(Peripheral_AnalogInput_Convert(nullptr, 3.5), 3.5f);
  EXPECT_FLOAT_EQ(Peripheral_AnalogInput_Convert(&a, 3.5), 3.5f);  // "None"
  strcpy(a.sensor, "Linear");
  EXPECT_FLOAT_EQ(Peripheral_AnalogInput_Convert(&a, 2.5), 25.0f);
  EXPECT_FLOAT_EQ(Peripheral_AnalogInput_Convert(&a, 12.0), 120.0f);  // no clamping
  a.inMax = a.inMin = 4;
  a.outMin = 7;
  EXPECT_FLOAT_EQ(Peripheral_AnalogInput_Convert(&a, 99), 7.0f);

  // minOffTime 500: off at t, input on again at t+200: on at the first step at or after t+500.
  Peripheral_Digital d;
  Peripheral_DigitalInput_Initialize(&d, nullptr);
  d.minOffTime = 500;
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 0), 1);
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 0, 1000), 0);  // t = 1000
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 1200), 0);
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 1499), 0);
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 1500), 1);
  // maxOnTime 1000 with the input held on: off after 1000 ms, on again at the next step.
  Peripheral_DigitalInput_Initialize(&d, nullptr);
  d.maxOnTime = 1000;
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 0), 1);
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 999), 1);
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 1000), 0);
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 1010), 1);
  // Inverted: before the timing on inputs, after it on outputs.
  Peripheral_DigitalInput_Initialize(&d, nullptr);
  d.mode = 1;
  EXPECT_EQ(Peripheral_DigitalInput_Apply(&d, 1, 0), 0);
  Peripheral_DigitalOutput_Initialize(&d, nullptr);
  d.mode = 1;
  EXPECT_EQ(Peripheral_DigitalOutput_Apply(&d, 1, 0), 0);
  EXPECT_EQ(Peripheral_DigitalInput_Apply(nullptr, 1, 0), 1);
}

TEST(SensorCurve, MatchesNumpyInterpOnPt1000AndTheEdgeCases) {
  ovextest::TempDir dir;
  ovextest::LogCapture log;
  SensorCurve_Dispose();
  ASSERT_EQ(system("mkdir -p sensors"), 0);
  std::string script = std::string(OVEX_TEST_SOURCE_DIR) + "/curve_oracle.py";
  FILE* p = popen(("/usr/bin/python3 " + script + " sensors/PT1000.json").c_str(), "r");
  ASSERT_NE(p, nullptr);
  double raw, expected;
  int rows = 0;
  SensorCurve* curve = nullptr;
  while (fscanf(p, "%lf %lf", &raw, &expected) == 2) {
    if (!curve) curve = SensorCurve_GetByName("PT1000");
    ASSERT_NE(curve, nullptr);
    EXPECT_NEAR(SensorCurve_Lookup(curve, (float)raw), expected, 2e-3) << raw;
    rows++;
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(rows, 97);
  // Through an AnalogInput peripheral naming the curve.
  Peripheral_AnalogInput a;
  Peripheral_AnalogInput_Initialize(&a, nullptr);
  strcpy(a.sensor, "PT1000");
  EXPECT_NEAR(Peripheral_AnalogInput_Convert(&a, 1000.0), 0.0, 1e-4);
  EXPECT_NEAR(Peripheral_AnalogInput_Convert(&a, 1385.055), 100.0, 0.01);

  // [1000, 1039, 1078] start 0 step 10, rising and falling.
  struct Case {
    const char* values;
    float raw;
    float expected;
  } cases[] = {{"[1000, 1039, 1078]", 1019.5f, 5}, {"[1000, 1039, 1078]", 900, 0},   {"[1000, 1039, 1078]", 2000, 20},
               {"[1078, 1039, 1000]", 1000, 20},   {"[1078, 1039, 1000]", 1078, 0},  {"[5, 5, 9]", 5, 0},
               {"[1, 9, 2]", 0, 0},                {"[1, 9, 3]", 9.5f, 20}};
  int i = 0;
  for (const Case& c : cases) {
    char name[16], json[128];
    snprintf(name, sizeof name, "c%d", i++);
    snprintf(json, sizeof json, R"({"start": 0, "step": 10, "values": %s})", c.values);
    json_t* j = Parse(json);
    ASSERT_EQ(SensorCurve_Install(name, j), 0);
    json_decref(j);
    EXPECT_FLOAT_EQ(SensorCurve_Lookup(SensorCurve_GetByName(name), c.raw), c.expected) << c.values << " " << c.raw;
  }
  EXPECT_FLOAT_EQ(SensorCurve_Lookup(nullptr, 3.25f), 3.25f);

  // Install and delete errors, the failed-name list, the listing.
  json_t* one = Parse(R"({"start": 0, "step": 1, "values": [1]})");
  json_t* good = Parse(R"({"start": 0, "step": 1, "values": [1, "x", 3], "name": "Shown", "measurement": "mA", "extra": 1})");
  EXPECT_EQ(SensorCurve_Install("a/b", good), -1);
  EXPECT_EQ(SensorCurve_Install("..", good), -1);
  EXPECT_EQ(SensorCurve_Install(nullptr, good), -1);
  json_t* array = json_array();
  EXPECT_EQ(SensorCurve_Install("x", array), -2);
  json_decref(array);
  EXPECT_EQ(SensorCurve_Install("one", one), -3);
  EXPECT_EQ(SensorCurve_GetByName("late"), nullptr);  // remembered as failed
  ovextest::WriteFile("sensors/late.json", R"({"start": 0, "step": 1, "values": [0, 10]})");
  EXPECT_EQ(SensorCurve_GetByName("late"), nullptr);
  ASSERT_EQ(SensorCurve_Install("shown", good), 0);  // forgets the failed names
  EXPECT_NE(SensorCurve_GetByName("late"), nullptr);
  SensorCurve* shown = SensorCurve_GetByName("shown");
  ASSERT_NE(shown, nullptr);
  EXPECT_FLOAT_EQ(shown->values[1], 0.0f);
  EXPECT_STREQ(shown->measurement, "mA");
  EXPECT_TRUE(ovextest::ReadFile("sensors/shown.json").find("\n  \"extra\"") != std::string::npos);
  json_t* list = SensorCurve_ListJSON();
  std::string listed = Dump(list);
  EXPECT_NE(listed.find(R"({"name":"shown","display":"Shown","measurement":"mA"})"), std::string::npos);
  EXPECT_NE(listed.find(R"x({"name":"PT1000","display":"Pt1000 (IEC 60751)","measurement":"Ohm"})x"), std::string::npos);
  EXPECT_EQ(SensorCurve_Delete("shown"), 0);
  EXPECT_EQ(SensorCurve_Delete("shown"), -2);
  EXPECT_NE(SensorCurve_GetByName("shown"), nullptr);  // the cache keeps it until the restart
  json_decref(one);
  json_decref(good);
  // The cache holds 32 curves.
  for (int k = 0; k < 40; k++) {
    char name[16];
    snprintf(name, sizeof name, "f%d", k);
    ovextest::WriteFile(std::string("sensors/") + name + ".json", R"({"start": 0, "step": 1, "values": [0, 1]})");
    SensorCurve_GetByName(name);
  }
  EXPECT_TRUE(log.has("SensorCurve: registry full (32)"));
  SensorCurve_Dispose();
}

}  // namespace
