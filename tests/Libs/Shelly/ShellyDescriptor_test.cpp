// Identities, the built-in catalog (checked by python3's json against the lists
// it is made from), matching, URL templates and reading values.
#include "Shelly/ShellyDescriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogCapture.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

std::string Name(const json_t* row) { return json_string_value(json_object_get(row, "name")); }
std::string FirstPoint(const json_t* row) {
  return json_string_value(json_object_get(json_array_get(json_object_get(row, "points"), 0), "name"));
}

ShellyIdentity Id(const char* json) {
  ShellyIdentity id;
  EXPECT_EQ(ShellyIdentity_Parse(json, &id), 0) << json;
  return id;
}

TEST(ShellyCatalog, BuiltInCatalogMatchesTheListsItIsMadeFrom) {
  ovextest::TempDir dir;
  ovextest::WriteFile(dir / "catalog.json", g_ShellyCatalogText);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Shelly/check_catalog.py", dir / "catalog.json"}, true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

TEST(ShellyCatalog, LoadFailuresLeaveOnlyTheGenericDescriptors) {
  ovextest::LogCapture log;
  EXPECT_EQ(ShellyDescriptor_LoadString("{\"version\": 1, \"devices\": [}"), -1);
  EXPECT_TRUE(log.has("Failed to parse catalog"));
  EXPECT_EQ(ShellyDescriptor_LoadString("{\"version\": 1, \"devices\": {}}"), -2);
  EXPECT_TRUE(log.has("Catalog has no 'devices' array"));
  EXPECT_EQ(ShellyDescriptor_Catalog(), nullptr);
  // Without a catalog every device gets the generic descriptor of its generation.
  EXPECT_EQ(ShellyDescriptor_Match(nullptr), nullptr);
  ShellyIdentity id = Id("{\"type\": \"SHSW-1\"}");
  EXPECT_EQ(FirstPoint(ShellyDescriptor_Match(&id)), "relay0");
  ShellyDescriptor_Dispose();
}

TEST(ShellyCatalog, MatchingScoresKeysAndFallsBackByGeneration) {
  ASSERT_EQ(ShellyDescriptor_Load(), 0);
  ASSERT_EQ(json_array_size(json_object_get(ShellyDescriptor_Catalog(), "devices")), 147u);
  struct Case {
    const char* identity;
    const char* name;
    const char* point;
  } cases[] = {
      {"{\"gen\": 2, \"model\": \"SNSW-002P16EU\", \"profile\": \"cover\"}", "Shelly Plus 2PM (Cover)", "cover0_cmd"},
      {"{\"gen\": 2, \"model\": \"SNSW-002P16EU\", \"profile\": \"switch\"}", "Shelly Plus 2PM", "switch0"},
      {"{\"gen\": 2, \"model\": \"SNSW-002P16EU\"}", "Shelly Plus 2PM", "switch0"},
      // The dual cover's cover row comes first; a switch profile still gets the plain row.
      {"{\"gen\": 2, \"model\": \"SPSH-002PE16EU\", \"profile\": \"switch\"}", "Shelly Pro Dual Cover PM", "switch0"},
      {"{\"type\": \"SHSW-1\", \"mac\": \"a4cf12f45a6b\"}", "Shelly 1", "relay0"},
      {"{\"gen\": 1, \"type\": \"SHTRV-01\"}", "Shelly TRV", "target_t"},
      {"{\"gen\": 4, \"model\": \"S4SW-001X16EU\", \"app\": \"S1G4\"}", "Shelly 1 Gen4", "switch0"},
      {"{\"gen\": 3, \"model\": \"S3XX-UNKNOWN\"}", "Shelly (generic)", "switch0"},
      {"{\"type\": \"SHXX-9\"}", "Shelly (generic)", "relay0"},
      // A generation 1 model code reported as generation 2 matches no row.
      {"{\"gen\": 2, \"type\": \"SHSW-1\"}", "Shelly (generic)", "switch0"},
  };
  for (const Case& c : cases) {
    ShellyIdentity id = Id(c.identity);
    json_t* row = ShellyDescriptor_Match(&id);
    ASSERT_NE(row, nullptr) << c.identity;
    EXPECT_EQ(Name(row), c.name) << c.identity;
    EXPECT_EQ(FirstPoint(row), c.point) << c.identity;
  }
  ShellyDescriptor_Dispose();
  EXPECT_EQ(ShellyDescriptor_Catalog(), nullptr);
}

TEST(ShellyIdentity, ParsesTheFieldsAndCutsLongTexts) {
  ShellyIdentity id = Id("{\"type\": \"SHSW-1\", \"mac\": \"a4cf12f45a6b\", \"auth\": true}");
  EXPECT_EQ(id.gen, 1);
  EXPECT_STREQ(id.type, "SHSW-1");
  EXPECT_STREQ(id.mac, "A4CF12F45A6B");
  EXPECT_EQ(id.auth, 1);
  id = Id("{\"gen\": 2, \"app\": \"Plus1\", \"model\": \"SNSW-001X16EU\", \"profile\": 5, \"auth_en\": true, "
          "\"mac\": \"A4CF12F45A6B00112233\"}");
  EXPECT_EQ(id.gen, 2);
  EXPECT_STREQ(id.app, "Plus1");
  EXPECT_STREQ(id.profile, "");
  EXPECT_STREQ(id.mac, "A4CF12F45A6B");  // cut to 12
  EXPECT_EQ(id.auth, 1);
  id = Id(("{\"model\": \"" + std::string(100, 'M') + "\", \"auth\": false, \"auth_en\": true}").c_str());
  EXPECT_EQ(strlen(id.model), 39u);
  EXPECT_EQ(id.auth, 0);  // "auth" present decides
  ShellyIdentity untouched;
  EXPECT_EQ(ShellyIdentity_Parse("<html>", &untouched), -1);
  EXPECT_EQ(ShellyIdentity_Parse(nullptr, &untouched), -1);
  EXPECT_EQ(ShellyIdentity_IsMac("A4CF12F45A6B"), 1);
  for (const char* bad : {"", "A4CF12F45A6", "A4CF12F45A6BC", "A4CF12F45A6G", "a4:cf:12:f4"})
    EXPECT_EQ(ShellyIdentity_IsMac(bad), 0) << bad;
}

ComValue V(const char* text) {
  ComValue v;
  EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
  return v;
}

TEST(ShellyTemplates, ExpandPlaceholdersAndEncodeEveryReplacement) {
  struct Case {
    const char* pattern;
    const char* value;
    const char* expected;
  } cases[] = {
      {"/rpc/Switch.Set?id=0&on={true:false}", "BOOL(True)", "/rpc/Switch.Set?id=0&on=true"},
      {"/rpc/Switch.Set?id=0&on={true:false}", "BOOL(False)", "/rpc/Switch.Set?id=0&on=false"},
      {"/relay/0?turn={on:off}", "UI8(1)", "/relay/0?turn=on"},
      {"/relay/0?turn={on:off}", "UI8(0)", "/relay/0?turn=off"},
      {"/rpc/Cover.{value}?id=0", "STRING(Open)", "/rpc/Cover.Open?id=0"},
      // A text cannot reach another method or add parameters.
      {"/rpc/Cover.{value}?id=0", "STRING(Open?id=1&x)", "/rpc/Cover.Open%3Fid%3D1%26x?id=0"},
      {"/rpc/RGBW.Set?id=0&rgb={value}", "STRING([255,0,10])", "/rpc/RGBW.Set?id=0&rgb=%5B255%2C0%2C10%5D"},
      {"/thermostats/0?target_t={value}", "FLOAT(21.5)", "/thermostats/0?target_t=21.5"},
      {"/x?v={value}", "DOUBLE(-1.5e+06)", "/x?v=-1.5e%2B06"},
      {"/light/0?brightness={value}", "UI8(70)", "/light/0?brightness=70"},
      {"/x?v={value}", "I32(-7)", "/x?v=-7"},
      {"/x?v={other}&w", "UI8(1)", "/x?v=&w"},
      {"/x?v={value", "UI8(1)", "/x?v={value"},
      {"/x?{}{a:}", "BOOL(True)", "/x?a"},
      {"", "BOOL(True)", ""},
  };
  for (const Case& c : cases) {
    ComValue v = V(c.value);
    char out[256];
    EXPECT_EQ(ShellyDescriptor_FormatURL(out, sizeof out, c.pattern, &v), 0);
    EXPECT_STREQ(out, c.expected) << c.pattern << " " << c.value;
  }
  // A placeholder's content counts up to 63 characters; a replacement up to 159.
  ComValue on = V("BOOL(True)");
  char out[512];
  std::string longA(70, 'a');
  ShellyDescriptor_FormatURL(out, sizeof out, ("/x?{" + longA + ":b}").c_str(), &on);
  EXPECT_EQ(std::string(out), "/x?");  // the colon lies beyond the 63 characters kept
  ShellyDescriptor_FormatURL(out, sizeof out, ("/x?{" + std::string(62, 'a') + ":b}").c_str(), &on);
  EXPECT_EQ(std::string(out), "/x?" + std::string(62, 'a'));
  ComValue text;
  ComValue_SetString(&text, std::string(128, 'z').c_str(), 1);
  ShellyDescriptor_FormatURL(out, sizeof out, "{value}", &text);
  EXPECT_EQ(std::string(out), std::string(128, 'z'));
  ComValue_SetString(&text, std::string(100, ' ').c_str(), 1);
  ShellyDescriptor_FormatURL(out, sizeof out, "{value}|", &text);
  EXPECT_EQ(std::string(out).size(), 53u * 3 + 1);  // 53 whole escapes, none cut, then the '|'
  // The output holds at most size - 1 characters.
  ShellyDescriptor_FormatURL(out, 8, "/relay/0?turn={on:off}", &on);
  EXPECT_STREQ(out, "/relay/");
  EXPECT_EQ(ShellyDescriptor_FormatURL(nullptr, 8, "/x", &on), -1);
}

TEST(ShellyValues, ReadThePathIntoEachPointType) {
  const char* body =
      "{\"relays\": [{\"ison\": true}, {\"ison\": false}], \"meters\": [{\"power\": 12.5, \"total\": 42}], "
      "\"tmp\": {\"value\": 21.25}, \"bat\": {\"value\": 87}, \"state\": \"open\", \"rgb\": [1, 2], \"n\": null, "
      "\"big\": 1e300, \"neg\": -3.9, \"zero\": 0.0, \"flag\": false}";
  struct Case {
    const char* path;
    uint8_t type;
    int rc;
    const char* expected;
  } cases[] = {
      {"relays/0/ison", ComValue_Type_BOOL, 0, "BOOL(True)"},
      {"relays/1/ison", ComValue_Type_BOOL, 0, "BOOL(False)"},
      {"meters/0/power", ComValue_Type_BOOL, 0, "BOOL(True)"},
      {"zero", ComValue_Type_BOOL, 0, "BOOL(False)"},
      {"meters/0/power", ComValue_Type_FLOAT, 0, "FLOAT(12.50)"},
      {"meters/0/total", ComValue_Type_DOUBLE, 0, "DOUBLE(42.0000)"},
      {"relays/0/ison", ComValue_Type_FLOAT, 0, "FLOAT(1.00)"},
      {"state", ComValue_Type_FLOAT, 0, "FLOAT(0.00)"},
      {"bat/value", ComValue_Type_UI8, 0, "UI8(87)"},
      {"neg", ComValue_Type_I32, 0, "I32(-3)"},
      {"big", ComValue_Type_I64, 0, "I64(9223372036854775807)"},
      {"flag", ComValue_Type_UI16, 0, "UI16(0)"},
      {"state", ComValue_Type_STRING, 0, "STRING(open)"},
      {"tmp/value", ComValue_Type_STRING, 0, "STRING()"},
      {"bat/value", ComValue_Type_UUID, 0, "STRING(87)"},  // any other code: as an integer, a STRING
      {"n", ComValue_Type_BOOL, 0, "BOOL(False)"},
      {"relays/2/ison", ComValue_Type_BOOL, -2, ""},
      {"relays/x/ison", ComValue_Type_BOOL, -2, ""},
      {"tmp/value/deeper", ComValue_Type_FLOAT, -2, ""},
      {"missing", ComValue_Type_FLOAT, -2, ""},
  };
  for (const Case& c : cases) {
    ComValue v;
    ComValue_Clear(&v);
    EXPECT_EQ(ShellyDescriptor_ExtractValue(body, c.path, c.type, &v), c.rc) << c.path;
    if (c.rc == 0) {
      EXPECT_STREQ(ComValue_ToString(&v), c.expected) << c.path;
    }
  }
  ComValue v;
  EXPECT_EQ(ShellyDescriptor_ExtractValue(nullptr, "a", 9, &v), -1);
  EXPECT_EQ(ShellyDescriptor_ExtractValue(body, nullptr, 9, &v), -1);
  EXPECT_EQ(ShellyDescriptor_ExtractValue("not json", "a", 9, &v), -2);
  EXPECT_EQ(ShellyDescriptor_ExtractValue(body, std::string(256, 'a').c_str(), 9, &v), -2);
}

}  // namespace
