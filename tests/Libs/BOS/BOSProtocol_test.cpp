// The booking-system wire format: tokens against python's hmac, the request,
// the response envelope, booking lists (validity, order, cap, heat, bounded
// texts) and the fetch window start in a zone with daylight saving, checked
// against python's zoneinfo.
#include "BOS/BOSProtocol.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DateTimeMS.h"
#include "LogCapture.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "WAllocator.h"

namespace {

const char* const kClient = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
const char* const kRes = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";

int Ready() { return 1; }

std::string Python(const std::string& code) {
  ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", "-c", code});
  EXPECT_EQ(py.status, 0) << py.out;
  return py.out;
}

TEST(BOSProtocol, TokenMatchesPythonHmac) {
  struct Case {
    std::string key, method;
    uint64_t time;
  };
  const std::vector<Case> cases = {
      {"secret", "GetResourceData", 1704103200},
      {std::string(100, 'k'), "GetCustomerData", 0},  // a key longer than the block
      {"\xc3\xa5-key", "GetCustomerData", 32503680000ull},
  };
  std::string code = "import hmac,hashlib\n";
  for (const Case& c : cases) {
    code += "print(hmac.new(bytes.fromhex('" + ovextest::Hex(c.key.data(), c.key.size()) +
            "'), b'" + std::to_string(c.time) + kClient + c.method + "', hashlib.sha1).hexdigest())\n";
  }
  std::istringstream expected(Python(code));
  for (const Case& c : cases) {
    std::string want;
    expected >> want;
    char token[41];
    ASSERT_EQ(BOSProtocol_Token(c.key.c_str(), kClient, c.method.c_str(), c.time, token), 0);
    EXPECT_EQ(token, want);
  }
  char token[41] = "x";
  EXPECT_EQ(BOSProtocol_Token(nullptr, kClient, "m", 1, token), -1);
  EXPECT_STREQ(token, "");
  EXPECT_EQ(BOSProtocol_Token("", kClient, "m", 1, token), -2);
  EXPECT_EQ(BOSProtocol_Token(std::string(257, 'k').c_str(), kClient, "m", 1, token), -2);
  EXPECT_EQ(BOSProtocol_Token("k", kClient, std::string(120, 'm').c_str(), 1, token), -3);

  json_t* request = BOSProtocol_BuildRequest("GetCustomerData", kClient, "secret", 1704103200, nullptr);
  ASSERT_NE(request, nullptr);
  char* text = json_dumps(request, JSON_COMPACT);
  BOSProtocol_Token("secret", kClient, "GetCustomerData", 1704103200, token);
  EXPECT_EQ(std::string(text), std::string(R"({"method":"GetCustomerData","client":{"api":"1.1.13","id":")") + kClient +
                                   R"(","time":1704103200,"token":")" + token + R"("},"payload":{}})");
  free(text);
  json_decref(request);
  EXPECT_EQ(BOSProtocol_BuildRequest("", kClient, "k", 1, nullptr), nullptr);
  EXPECT_EQ(BOSProtocol_BuildRequest("m", "nope", "k", 1, nullptr), nullptr);
  EXPECT_EQ(BOSProtocol_BuildRequest("m", kClient, "k", 32503680001ull, nullptr), nullptr);
  EXPECT_EQ(BOSProtocol_BuildRequest(std::string(65, 'm').c_str(), kClient, "k", 1, nullptr), nullptr);
}

TEST(BOSProtocol, ResponseEnvelope) {
  struct Case {
    const char* text;
    int rc, status;
    const char* message;
    bool payload;
  };
  const Case cases[] = {
      {R"({"status":{"code":200,"msg":"ok"},"payload":{"a":1}})", 0, 200, "ok", true},
      {R"({"status":{"code":299},"payload":null})", 0, 299, "", false},
      {R"({"status":{"code":10000}})", -4, 0, nullptr, false},
      {R"({"status":{"code":-1}})", -4, 0, nullptr, false},
      {R"({"status":{"code":"200"}})", -4, 0, nullptr, false},
      {R"({"status":[]})", -3, 0, nullptr, false},
      {R"({})", -3, 0, nullptr, false},
      {R"([1])", -2, 0, nullptr, false},
      {"not json", -2, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int status = -9;
    char* message = (char*)"x";
    json_t* payload = nullptr;
    EXPECT_EQ(BOSProtocol_ParseResponse(c.text, &status, &message, &payload), c.rc);
    EXPECT_EQ(status, c.status);
    if (c.message) {
      EXPECT_STREQ(message, c.message);
    } else {
      EXPECT_EQ(message, nullptr);
    }
    EXPECT_EQ(payload != nullptr, c.payload);
    WAllocator_Free(message);
    json_decref(payload);
  }
  std::string huge = R"({"status":{"code":200},"x":")" + std::string(4194304, 'a') + "\"}";
  int status = 0;
  EXPECT_EQ(BOSProtocol_ParseResponse(huge.c_str(), &status, nullptr, nullptr), -2);
  EXPECT_EQ(BOSProtocol_ParseResponse(nullptr, &status, nullptr, nullptr), -1);
  for (int code : {200, 201, 202, 204, 299}) EXPECT_EQ(BOSProtocol_IsSuccess(code), 1);
  for (int code : {0, 203, 298, 300, 503}) EXPECT_EQ(BOSProtocol_IsSuccess(code), 0);
  EXPECT_EQ(BOSProtocol_ControlHeat(-4), 0);
  EXPECT_EQ(BOSProtocol_ControlHeat(-3), -3);
  EXPECT_EQ(BOSProtocol_ControlHeat(21), 21);
}

std::string B(const std::string& id, const std::string& start, const std::string& end, const std::string& more = "") {
  return "{\"id\":\"" + id + "\",\"resource\":\"" + kRes + "\",\"start\":" + start + ",\"end\":" + end + more + "}";
}
std::string Id(int n) {
  char id[37];
  snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

TEST(BOSProtocol, BookingLists) {
  ovextest::LogCapture log;
  std::string upperRes = kRes;
  for (char& c : upperRes) c = (char)toupper(c);
  const std::string title(255, 'a');
  std::string list = "[" + B(Id(1), "200", "300", ",\"heat\":3.5,\"title\":\"" + title + "\xc3\xa5 rest\",\"created\":\"100\"") +
                     "," + B(Id(2), "\"100\"", "150", ",\"heat\":-3.5") +                   // string start
                     "," + B(Id(3), "100", "200", ",\"heat\":1500") +                     // equal start: after #2
                     "," + B(Id(4), "\"1.5\"", "200") +                                   // a decimal point: skipped
                     "," + B(Id(5), "\"-5\"", "200") +                                    // minus: skipped
                     "," + B(Id(6), "300", "300") +                                       // empty: skipped
                     ",{\"id\":\"" + Id(1) + "\",\"resource\":\"" + kRes + "\",\"start\":1,\"end\":2}" +  // duplicate
                     ",{\"id\":\" " + Id(7) + "\\t\",\"resource\":\"" + upperRes + "\",\"start\":50,\"end\":60,\"heat\":\"5\"}" +
                     ",{\"id\":\"" + Id(8) + "\",\"resource\":\"1b4e28ba-0000-4d3b-a3f5-ef19b5a7633b\",\"start\":1,\"end\":2}" +
                     ",7]";
  json_t* payload = json_pack("{so}", "list", json_loads(list.c_str(), 0, nullptr));
  const char* resources[] = {kRes};
  BOSProtocol_BookingList out;
  ASSERT_EQ(BOSProtocol_ParseBookings(payload, resources, 1, &out), 0);
  json_decref(payload);
  ASSERT_EQ(out.count, 4u);
  EXPECT_STREQ(out.bookings[0].id, Id(7).c_str());
  EXPECT_STREQ(out.bookings[0].resource, kRes);  // the configured spelling
  EXPECT_EQ(out.bookings[0].heat, 0);
  EXPECT_STREQ(out.bookings[1].id, Id(2).c_str());
  EXPECT_EQ(out.bookings[1].start, 100000u);
  EXPECT_EQ(out.bookings[1].heat, -4);
  EXPECT_STREQ(out.bookings[2].id, Id(3).c_str());
  EXPECT_EQ(out.bookings[2].heat, 1000);
  EXPECT_STREQ(out.bookings[3].id, Id(1).c_str());
  EXPECT_EQ(out.bookings[3].heat, 4);
  EXPECT_EQ(out.bookings[3].created, 100000u);
  EXPECT_EQ(std::string(out.bookings[3].title), title);  // cut before the split character
  EXPECT_STREQ(out.bookings[3].signature, "");
  EXPECT_TRUE(log.has("booking #7: heat missing or not a number, using 0"));
  EXPECT_TRUE(log.has("booking #2: heat out of range, clamped to 1000"));
  EXPECT_TRUE(log.has(std::string("booking ") + Id(2) + ": unknown heat code -4, controlled as 0"));
  BOSProtocol_BookingList_Dispose(&out);
  EXPECT_EQ(out.count, 0u);

  // 600 bookings in reverse order: the 512 earliest remain, one line for 88.
  std::string many = "[";
  for (int i = 600; i >= 1; i--) many += B(Id(i), std::to_string(1000 + i), std::to_string(2000 + i)) + (i > 1 ? "," : "]");
  payload = json_pack("{so}", "list", json_loads(many.c_str(), 0, nullptr));
  ASSERT_EQ(BOSProtocol_ParseBookings(payload, resources, 1, &out), 0);
  json_decref(payload);
  ASSERT_EQ(out.count, 512u);
  EXPECT_EQ(out.bookings[0].start, 1001000u);
  EXPECT_EQ(out.bookings[511].start, 1512000u);
  EXPECT_TRUE(log.has("booking cap 512 reached: 88 bookings with the latest starts dropped"));
  BOSProtocol_BookingList_Dispose(&out);

  json_t* bad = json_pack("{si}", "list", 1);
  EXPECT_EQ(BOSProtocol_ParseBookings(bad, resources, 1, &out), -2);
  json_decref(bad);
  EXPECT_EQ(BOSProtocol_ParseBookings(nullptr, resources, 1, &out), 0);
  EXPECT_EQ(BOSProtocol_ParseBookings(nullptr, nullptr, 1, &out), -1);
}

TEST(BOSProtocol, FetchFromAcrossADaylightSavingChange) {
  ovextest::ScopedTimeZone tz("Europe/Stockholm");
  DateTimeMS_SetTimeZoneReadyFunc(Ready);
  ovextest::LogCapture log;
  // 2024-03-31 00:30 local (CET, UTC+1), the night of the change; a Sunday.
  const uint64_t now = 1711841400000ull;
  struct Case {
    const char* text;
    int rc;
    const char* python;  // the expected start, local wall time read by zoneinfo; or "now-<ms>"
  };
  const Case cases[] = {
      {"day", 0, "2024-03-31 00:00"},
      {"day-1d", 0, "2024-03-30 00:00"},
      {"week", 0, "2024-03-25 00:00"},
      {"week-1w", 0, "2024-03-18 00:00"},
      {"month", 0, "2024-03-01 00:00"},
      {"month-1d", 0, "2024-02-29 00:00"},
      {"day-2h", 0, "2024-03-30 22:00"},
      {"now-2h", 0, nullptr},
      {"day+1d", 0, nullptr},  // the coming midnight is in the future: now
      {"day+5x", -1, "2024-03-31 00:00"},
      {"day-", -1, "2024-03-31 00:00"},
      {"day-1234567d", -1, "2024-03-31 00:00"},
      {"", -1, "2024-03-31 00:00"},
  };
  std::string code = "from datetime import datetime\nfrom zoneinfo import ZoneInfo\n";
  for (const Case& c : cases)
    if (c.python)
      code += "print(int(datetime.strptime('" + std::string(c.python) +
              "','%Y-%m-%d %H:%M').replace(tzinfo=ZoneInfo('Europe/Stockholm')).timestamp()*1000))\n";
  std::istringstream expected(Python(code));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t start = 0;
    EXPECT_EQ(BOSProtocol_ParseFetchFrom(c.text, now, &start), c.rc);
    uint64_t want = now;
    if (c.python) expected >> want;
    if (std::string(c.text) == "now-2h") want = now - 7200000;
    EXPECT_EQ(start, want);
  }
  EXPECT_TRUE(log.has("fetchFrom \"day+5x\" is invalid, using \"day\""));
  // After the change (CEST): a week back from Tuesday 2024-04-02 12:00 crosses it.
  uint64_t start = 0;
  ASSERT_EQ(BOSProtocol_ParseFetchFrom("day-7d", 1712052000000ull, &start), 0);
  std::istringstream after(Python(
      "from datetime import datetime\nfrom zoneinfo import ZoneInfo\n"
      "print(int(datetime(2024,3,26,tzinfo=ZoneInfo('Europe/Stockholm')).timestamp()*1000))\n"));
  uint64_t want = 0;
  after >> want;
  EXPECT_EQ(start, want);
  DateTimeMS_SetTimeZoneReadyFunc(nullptr);
  EXPECT_EQ(BOSProtocol_ParseFetchFrom("day", now, &start), -3);
  EXPECT_EQ(start, now);
  EXPECT_TRUE(log.has("fetchFrom: local time unavailable, window starts now"));
  EXPECT_EQ(BOSProtocol_ParseFetchFrom("day", now, nullptr), -2);
}

}  // namespace
