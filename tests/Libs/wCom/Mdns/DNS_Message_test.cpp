#include "wCom/Mdns/DNS_Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

using ovextest::Hex;
using ovextest::Unhex;

std::string Peer() { return ovextest::SourceDir() + "/tests/Libs/wCom/Mdns/dns_zeroconf.py"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string RecordLine(const DNS_Record& r) {
  char head[600];
  snprintf(head, sizeof(head), "%u %u %u %s.", r.type, r.rclass | (r.cacheFlush ? 0x8000u : 0u), r.ttl, r.name);
  std::string data;
  switch (r.type) {
    case DNS_TYPE_PTR:
      data = std::string(r.target) + ".";
      break;
    case DNS_TYPE_SRV:
      data = std::to_string(r.priority) + " " + std::to_string(r.weight) + " " + std::to_string(r.port) + " " +
             r.target + ".";
      break;
    case DNS_TYPE_TXT:
      data = Hex(r.txt, r.txtLength);
      break;
    case DNS_TYPE_A:
      data = Hex(r.a, 4);
      break;
    case DNS_TYPE_AAAA:
      data = Hex(r.aaaa, 16);
      break;
    default:
      data = "?";
  }
  return std::string(head) + " " + data;
}

TEST(DNSBuilder, SecondNameReusesTheSuffixWrittenFirst) {
  uint8_t buffer[64];
  DNS_Builder b;
  ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer, sizeof(buffer), 0x1234), 0);
  ASSERT_EQ(DNS_Builder_WriteName(&b, "a.local"), 0);
  ASSERT_EQ(DNS_Builder_WriteName(&b, "B.LOCAL."), 0);
  // a.local at 12 (local at 14), then the label B and a pointer to 14.
  EXPECT_EQ(Hex(buffer + 12, b.position - 12), "0161056c6f63616c00" "0142c00e");
  ASSERT_EQ(DNS_Builder_WriteName(&b, "a.local"), 0);
  EXPECT_EQ(Hex(buffer + b.position - 2, 2), "c00c");
  EXPECT_EQ(DNS_Builder_Finish(&b), (int)b.position);
  EXPECT_EQ(Hex(buffer, 12), "123400000000000000000000");
}

TEST(DNSBuilder, BadNamesAreRefusedAndWriteNothing) {
  struct Case {
    std::string name;
    int result;
  } cases[] = {
      {std::string(63, 'x') + ".local", 0},
      {std::string(64, 'x') + ".local", DNS_ERR_LABEL_LONG},
      {"a..local", DNS_ERR_MALFORMED},
      {".local", DNS_ERR_MALFORMED},
      {std::string(50, 'x') + "." + std::string(50, 'x') + "." + std::string(50, 'x') + "." + std::string(50, 'x') +
           "." + std::string(50, 'x'),
       DNS_ERR_RANGE},
      {"", 0},
      {".", 0},
  };
  for (const Case& c : cases) {
    uint8_t buffer[600];
    DNS_Builder b;
    ASSERT_EQ(DNS_Builder_BeginResponse(&b, buffer, sizeof(buffer), 7), 0);
    EXPECT_EQ(DNS_AppendPTR(&b, "_http._tcp.local", c.name.c_str(), 120, 0), c.result) << c.name;
    if (c.result != 0) {
      EXPECT_EQ(b.position, 12u) << c.name;
      EXPECT_EQ(b.answers, 0) << c.name;
      EXPECT_EQ(b.nameCount, 0) << c.name;
      // The builder carries on after a refused record.
      EXPECT_EQ(DNS_AppendPTR(&b, "_http._tcp.local", "x._http._tcp.local", 120, 0), 0);
    }
  }
}

TEST(DNSBuilder, OverflowIsStickyAndStaysInsideTheBuffer) {
  uint8_t memory[64];
  memset(memory, 0xEE, sizeof(memory));
  DNS_Builder b;
  ASSERT_EQ(DNS_Builder_BeginQuery(&b, memory, 30, 1), 0);
  EXPECT_EQ(DNS_AppendQuestion(&b, "_http._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, 1), DNS_ERR_FULL);  // 12 + 18 + 4 > 30
  EXPECT_EQ(b.overflow, 1);
  EXPECT_EQ(DNS_AppendQuestion(&b, "x", 1, 1, 0), DNS_ERR_FULL);
  EXPECT_EQ(DNS_Builder_WriteName(&b, "x"), DNS_ERR_FULL);
  EXPECT_EQ(DNS_Builder_Finish(&b), DNS_ERR_FULL);
  for (int i = 30; i < 64; i++) EXPECT_EQ(memory[i], 0xEE) << i;
  EXPECT_EQ(DNS_Builder_BeginQuery(&b, memory, 11, 1), DNS_ERR_ARGS);
}

TEST(DNSBuilder, NsecBitmapAndTxtData) {
  uint8_t buffer[256];
  DNS_Builder b;
  ASSERT_EQ(DNS_Builder_BeginResponse(&b, buffer, sizeof(buffer), 0), 0);
  const uint16_t types[] = {1, 16, 28, 33};
  ASSERT_EQ(DNS_AppendNSEC(&b, "h.local", types, 4, 120, 1), 0);
  // Owner h.local (9 bytes at 12), type, class, TTL, length 9: next name as a pointer, window 0, length 5.
  EXPECT_EQ(Hex(buffer + 21, b.position - 21), "002f800100000078" "0009" "c00c" "0005" "4000800840");
  const uint16_t tooHigh[] = {256};
  EXPECT_EQ(DNS_AppendNSEC(&b, "h.local", tooHigh, 1, 120, 1), DNS_ERR_RANGE);
  uint32_t at = b.position;
  const char* texts[] = {"a=1", "b"};
  ASSERT_EQ(DNS_AppendTXT(&b, "h.local", texts, 2, 10, 0), 0);
  EXPECT_EQ(Hex(buffer + at, b.position - at), "c00c" "00108001" "0000000a" "0006" "03613d31" "0162");
  at = b.position;
  ASSERT_EQ(DNS_AppendTXT(&b, "h.local", nullptr, 0, 10, 0), 0);
  EXPECT_EQ(Hex(buffer + b.position - 3, 3), "000100");
  std::string big(256, 't');
  const char* bigTexts[] = {big.c_str()};
  EXPECT_EQ(DNS_AppendTXT(&b, "h.local", bigTexts, 1, 10, 0), DNS_ERR_RANGE);
  EXPECT_EQ(DNS_Builder_Finish(&b), (int)b.position);
  EXPECT_EQ(Hex(buffer + 4, 8), "0000000200000001");
}

// Our message read by zeroconf's decoder, and zeroconf's message read by ours.
TEST(DNSCodec, AgreesWithAnIndependentCodec) {
  uint8_t buffer[512];
  DNS_Builder b;
  ASSERT_EQ(DNS_Builder_BeginResponse(&b, buffer, sizeof(buffer), 0), 0);
  const uint8_t a[4] = {192, 168, 7, 9};
  uint8_t aaaa[16] = {0xfe, 0x80};
  aaaa[15] = 1;
  const char* texts[] = {"id=7", "gen"};
  const uint16_t types[] = {1, 28};
  ASSERT_EQ(DNS_AppendPTR(&b, "_shelly._tcp.local", "Plug One._shelly._tcp.local", 4500, 0), 0);
  ASSERT_EQ(DNS_AppendSRV(&b, "Plug One._shelly._tcp.local", 0, 5, 80, "plug-1.local", 120, 1), 0);
  ASSERT_EQ(DNS_AppendTXT(&b, "Plug One._shelly._tcp.local", texts, 2, 4500, 1), 0);
  ASSERT_EQ(DNS_AppendA(&b, "plug-1.local", a, 120, 1), 0);
  ASSERT_EQ(DNS_AppendAAAA(&b, "plug-1.local", aaaa, 120, 1), 0);
  ASSERT_EQ(DNS_AppendNSEC(&b, "plug-1.local", types, 2, 120, 1), 0);
  int n = DNS_Builder_Finish(&b);
  ASSERT_GT(n, 0);
  ovextest::ProcessResult parsed = ovextest::RunProcess({"/usr/bin/python3", Peer(), "parse", Hex(buffer, (size_t)n)}, true);
  ASSERT_EQ(parsed.status, 0) << parsed.out;
  std::vector<std::string> expected = {
      "12 1 4500 _shelly._tcp.local. Plug One._shelly._tcp.local.",
      "33 32769 120 Plug One._shelly._tcp.local. 0 5 80 plug-1.local.",
      "16 32769 4500 Plug One._shelly._tcp.local. 0469643d370367656e",
      "1 32769 120 plug-1.local. c0a80709",
      "28 32769 120 plug-1.local. fe800000000000000000000000000001",
      "47 32769 120 plug-1.local. plug-1.local. 1,28",
  };
  EXPECT_EQ(Lines(parsed.out), expected);

  ovextest::ProcessResult built = ovextest::RunProcess({"/usr/bin/python3", Peer(), "build"});
  ASSERT_EQ(built.status, 0);
  std::vector<uint8_t> message = Unhex(Lines(built.out).at(0));
  DNS_Reader r;
  ASSERT_EQ(DNS_Query_Begin(&r, message.data(), (uint32_t)message.size()), 0);
  EXPECT_EQ(r.answerCount, 1);
  EXPECT_EQ(r.additionalCount, 5);
  std::vector<std::string> read;
  DNS_Record record;
  int rc;
  while ((rc = DNS_Reader_NextRecord(&r, &record)) == 1) {
    if (record.type == DNS_TYPE_NSEC) {
      read.push_back("nsec " + std::string(record.name));
      continue;
    }
    read.push_back(RecordLine(record));
  }
  EXPECT_EQ(rc, 0);
  std::vector<std::string> want = {
      "12 1 4500 _http._tcp.local. Kitchen Relay._http._tcp.local.",
      "33 32769 120 Kitchen Relay._http._tcp.local. 1 2 8080 relay-7.local.",
      "16 32769 4500 Kitchen Relay._http._tcp.local. 0567656e3d320669643d61626303617070",
      "1 32769 120 relay-7.local. 0a010203",
      "28 32769 120 relay-7.local. fd000000000000000000000000000007",
      "nsec relay-7.local",
  };
  EXPECT_EQ(read, want);
}

TEST(DNSReader, QuestionsThenRecords) {
  uint8_t buffer[256];
  DNS_Builder b;
  ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer, sizeof(buffer), 0xBEEF), 0);
  ASSERT_EQ(DNS_AppendQuestion(&b, "_http._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, 1), 0);
  ASSERT_EQ(DNS_AppendQuestion(&b, "x.local", DNS_TYPE_A, DNS_CLASS_IN, 0), 0);
  ASSERT_EQ(DNS_AppendPTR(&b, "_http._tcp.local", "k._http._tcp.local", 60, 0), 0);
  int n = DNS_Builder_Finish(&b);
  DNS_Reader r;
  ASSERT_EQ(DNS_Query_Begin(&r, buffer, (uint32_t)n), 0);
  EXPECT_EQ(r.id, 0xBEEF);
  DNS_Question q;
  ASSERT_EQ(DNS_Query_NextQuestion(&r, &q), 1);
  EXPECT_STREQ(q.name, "_http._tcp.local");
  EXPECT_EQ(q.type, DNS_TYPE_PTR);
  EXPECT_EQ(q.qclass, 1);
  EXPECT_EQ(q.unicastResponse, 1);
  // The second question is skipped by the first record read.
  DNS_Record rec;
  ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
  EXPECT_STREQ(rec.target, "k._http._tcp.local");
  EXPECT_EQ(DNS_Reader_NextRecord(&r, &rec), 0);
  EXPECT_EQ(DNS_Query_NextQuestion(&r, &q), 0);
}

TEST(DNSReader, NamesWithPointers) {
  // 0: "a" label then a pointer to 4; 4: "b" then root. Chains of pointers at 10 onwards.
  std::vector<uint8_t> m = {0x01, 'a', 0xC0, 0x04, 0x01, 'b', 0x00};
  char out[256];
  EXPECT_EQ(DNS_ParseName(m.data(), (uint32_t)m.size(), 0, out, sizeof(out)), 4);
  EXPECT_STREQ(out, "a.b");
  EXPECT_EQ(DNS_ParseName(m.data(), (uint32_t)m.size(), 0, out, 4), 4);  // "a.b" and its NUL fit exactly
  EXPECT_EQ(DNS_ParseName(m.data(), (uint32_t)m.size(), 0, out, 3), DNS_ERR_MALFORMED);

  // A chain of k pointers ending at the name at 4: 16 are followed, 17 refused.
  for (int k : {16, 17}) {
    std::vector<uint8_t> c = m;
    uint32_t target = 4;
    for (int i = 0; i < k; i++) {
      uint32_t at = (uint32_t)c.size();
      c.push_back((uint8_t)(0xC0 | (target >> 8)));
      c.push_back((uint8_t)target);
      target = at;
    }
    int rc = DNS_ParseName(c.data(), (uint32_t)c.size(), target, out, sizeof(out));
    EXPECT_EQ(rc, k == 16 ? 2 : DNS_ERR_MALFORMED) << k;
  }

  struct Bad {
    std::vector<uint8_t> bytes;
    const char* what;
  } bad[] = {
      {{0xC0, 0x00}, "pointer to itself"},
      {{0x01, 'a', 0xC0, 0x40}, "pointer outside"},
      {{0x05, 'a', 'b'}, "label runs past the end"},
      {{0x40, 'a', 0x00}, "length 64"},
      {{0xBF, 'a', 0x00}, "length 191"},
      {{0x01, 'a'}, "no end"},
      {{0xC0}, "half a pointer"},
  };
  for (const Bad& c : bad)
    EXPECT_EQ(DNS_ParseName(c.bytes.data(), (uint32_t)c.bytes.size(), 0, out, sizeof(out)), DNS_ERR_MALFORMED)
        << c.what;
}

// Records that must be refused: a short A, AAAA or SRV, and data past the end.
TEST(DNSReader, MalformedRecords) {
  auto message = [](uint16_t type, std::vector<uint8_t> data, int16_t claimed) {
    std::vector<uint8_t> m = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x01, 'h', 0x00};
    m.push_back((uint8_t)(type >> 8));
    m.push_back((uint8_t)type);
    m.insert(m.end(), {0x80, 0x01, 0, 0, 0, 120});
    uint16_t length = claimed >= 0 ? (uint16_t)claimed : (uint16_t)data.size();
    m.push_back((uint8_t)(length >> 8));
    m.push_back((uint8_t)length);
    m.insert(m.end(), data.begin(), data.end());
    return m;
  };
  struct Case {
    uint16_t type;
    std::vector<uint8_t> data;
    int16_t claimed;
    int result;
  } cases[] = {
      {DNS_TYPE_A, {1, 2, 3, 4}, -1, 1},
      {DNS_TYPE_A, {1, 2, 3}, -1, DNS_ERR_MALFORMED},
      {DNS_TYPE_AAAA, std::vector<uint8_t>(15, 1), -1, DNS_ERR_MALFORMED},
      {DNS_TYPE_SRV, {0, 0, 0, 0, 0}, -1, DNS_ERR_MALFORMED},
      {DNS_TYPE_SRV, {0, 0, 0, 0, 0, 80, 0xC0, 12}, -1, 1},
      {DNS_TYPE_TXT, {3, 'a', '=', 'b'}, 5, DNS_ERR_MALFORMED},
      {DNS_TYPE_PTR, {0x05, 'a', 'b', 'c', 'd', 'e'}, -1, DNS_ERR_MALFORMED},
      {DNS_TYPE_PTR, {0x01, 'a', 0x00, 0x00}, 2, DNS_ERR_MALFORMED},  // the name runs past its data
      {99, {1, 2}, -1, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> m = message(c.type, c.data, c.claimed);
    DNS_Reader r;
    DNS_Record rec;
    ASSERT_EQ(DNS_Query_Begin(&r, m.data(), (uint32_t)m.size()), 0);
    EXPECT_EQ(DNS_Reader_NextRecord(&r, &rec), c.result) << "type " << c.type;
  }
  DNS_Reader r;
  EXPECT_EQ(DNS_Query_Begin(&r, message(1, {}, -1).data(), 11), DNS_ERR_MALFORMED);
}

TEST(DNSTxt, FindsKeysCaseInsensitively) {
  const uint8_t data[] = {5, 'i', 'd', 'x', '=', '5', 4, 'I', 'D', '=', '7', 3, 'g', 'e', 'n'};
  const char* value = nullptr;
  uint32_t length = 99;
  ASSERT_EQ(DNS_TXT_Find(data, sizeof(data), "id", &value, &length), 0);
  EXPECT_EQ(std::string(value, length), "7");
  ASSERT_EQ(DNS_TXT_Find(data, sizeof(data), "gen", &value, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(DNS_TXT_Find(data, sizeof(data), "ge", &value, &length), DNS_ERR_NOT_FOUND);
  EXPECT_EQ(DNS_TXT_Find(data, sizeof(data), "missing", &value, &length), DNS_ERR_NOT_FOUND);
  const uint8_t cut[] = {5, 'i', 'd', '=', '1'};
  EXPECT_EQ(DNS_TXT_Find(cut, sizeof(cut), "id", &value, &length), DNS_ERR_NOT_FOUND);
}

}  // namespace
