// The time-series file: layout checked by an independent python reader, slot
// semantics, rings, search back, watchers, headers of every version and the
// handling of damaged headers.
#include "TimeSeries/TimeSeries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "Buffer.h"
#include "Memory.h"
#include "ProcessRun.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "TimeSeriesTestUtil.h"
#include "Folder.h"
#include "crc.h"

using namespace tstest;
using ovextest::FileExists;

namespace {

// A reader written from the file layout alone: struct for the fields, its own
// bit-by-bit reflected CRC-16/X-25. Prints the header, then "time value" for
// every valid slot (ring slots only inside [start, end)). Header fields: version,
// uuid, start, end, interval, capacity, offset, type, unit, CRC check, blocks
// (tools/timeseries/ts_read.py).
std::string ReaderScript() { return ovextest::SourceDir() + "/tools/timeseries/ts_read.py"; }

struct Decoded {
  std::vector<std::string> header;
  std::map<uint64_t, std::string> slots;
};

Decoded RunReader(const std::string& path) {
  ovextest::ProcessResult r = ovextest::RunProcess({"/usr/bin/python3", ReaderScript(), path}, true);
  EXPECT_EQ(r.status, 0) << r.out;
  Decoded d;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "header") {
      std::string w;
      while (words >> w) d.header.push_back(w);
      continue;
    }
    std::string rest;
    std::getline(words, rest);
    d.slots[std::stoull(first)] = rest.empty() ? "" : rest.substr(1);
  }
  return d;
}

// The reader's text for a value as python prints it.
std::string Expected(const ComValue& v) {
  switch (v.type) {
    case ComValue_Type_NONE: return "-";
    case ComValue_Type_BOOL: return v.value[0] ? "1" : "0";
    case ComValue_Type_STRING: return (const char*)v.value;
    case ComValue_Type_FLOAT:
    case ComValue_Type_DOUBLE: return ComValue_ToString_ex(&v);  // compared numerically below
    case ComValue_Type_UUID: return ovextest::Hex(v.value, 16);
    case ComValue_Type_BUFFER: return ovextest::Hex(v.value, 17);
    default: return std::to_string(ComValue_ToInt64(&v));
  }
}

void ExpectSame(const ComValue& v, const std::string& text) {
  if (v.type == ComValue_Type_FLOAT || v.type == ComValue_Type_DOUBLE) {
    EXPECT_EQ(std::stod(text), ComValue_ToDouble(&v));
  } else if (v.type == ComValue_Type_UI64) {
    EXPECT_EQ(text, std::to_string(ComValue_ToUInt64(&v)));
  } else {
    EXPECT_EQ(text, Expected(v));
  }
}

struct LayoutCase {
  const char* name;
  uint8_t type;
  uint64_t capacity;  // 0 linear
  std::vector<std::pair<uint64_t, ComValue>> writes;  // slot number, value
};

std::vector<LayoutCase> LayoutCases() {
  uint8_t id[16];
  for (int i = 0; i < 16; i++) id[i] = (uint8_t)(0xA0 + i);
  ComValue u;
  ComValue_SetUUID(&u, id);
  ComValue buf;
  ComValue_SetBuffer(&buf, "0123456789abcdefXYZ", 19);
  ComValue u64;
  ComValue_SetUInt64(&u64, 0xFEDCBA9876543210ull);
  ComValue i16;
  ComValue_SetInt16(&i16, -12345);
  std::string longText(128, 'x');
  std::vector<LayoutCase> cases = {
      {"double linear", ComValue_Type_DOUBLE, 0, {{0, Double(21.5)}, {3, Double(-0.1)}, {17, Double(1e300)}}},
      {"float linear", ComValue_Type_FLOAT, 0, {{1, Float(0.1f)}, {9, Float(-7.25f)}}},
      {"int types", ComValue_Type_I16, 0, {{2, i16}, {8, i16}}},
      {"uint64", ComValue_Type_UI64, 0, {{0, u64}}},
      {"int32", ComValue_Type_I32, 0, {{5, Int32(-2000000000)}, {6, Int32(7)}}},
      {"bool bits", ComValue_Type_BOOL, 0, {{0, Bool(true)}, {1, Bool(false)}, {3, Bool(true)}, {12, Bool(true)}}},
      {"string", ComValue_Type_STRING, 0, {{0, Text("hello")}, {1, Text(longText)}, {9, Text("")}}},
      {"buffer first 17 bytes", ComValue_Type_BUFFER, 0, {{4, buf}}},
      {"uuid", ComValue_Type_UUID, 0, {{7, u}}},
      {"none presence", ComValue_Type_NONE, 0, {{0, None()}, {5, None()}, {30, None()}}},
      // capacity 16: two blocks; the third block recycles the first.
      {"double ring wrapped", ComValue_Type_DOUBLE, 16,
       {{0, Double(1)}, {7, Double(2)}, {8, Double(3)}, {15, Double(4)}, {17, Double(5)}, {20, Double(6)}}},
      {"int32 ring jump", ComValue_Type_I32, 24, {{1, Int32(1)}, {9, Int32(2)}, {100, Int32(3)}, {101, Int32(4)}}},
  };
  return cases;
}

}  // namespace

using TimeSeriesFile = Fixture;

// Every stored form decodes in a reader that knows only the documented layout.
TEST_F(TimeSeriesFile, IndependentReaderDecodesLinearAndRingFiles) {
  for (LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    TimeSeries s;
    OpenFormatted(&s, c.type, kMinute, c.capacity);
    ASSERT_EQ(TimeSeries_SetUnit(&s, "kWh"), 0);
    std::map<uint64_t, ComValue> expect;
    uint64_t newest = 0;
    for (auto& [slot, v] : c.writes) {
      ASSERT_EQ(Put(&s, kNow + slot * kMinute, v), 0);
      expect[kNow + slot * kMinute] = v;
      newest = slot;
    }
    if (c.capacity) {
      // The ring keeps the blocks of the newest K.
      uint64_t k = (c.capacity + 7) / 8;
      uint64_t first = newest / 8 + 1 >= k ? (newest / 8 + 1 - k) * 8 : 0;
      for (auto it = expect.begin(); it != expect.end();)
        it = (it->first - kNow) / kMinute < first ? expect.erase(it) : std::next(it);
    }
    uint64_t end = TimeSeries_GetEndTime(&s);
    TimeSeries_Dispose(&s);

    Decoded d = RunReader(dir_ / kPath);
    ASSERT_EQ(d.header.size(), 11u);
    EXPECT_EQ(d.header[0], "3");
    EXPECT_EQ(d.header[1], ovextest::Hex(s.id.bytes, 16));
    if (c.capacity) EXPECT_EQ(d.header[3], std::to_string(end));
    else EXPECT_EQ(std::stoull(d.header[2]) + std::stoull(d.header[10]) * 8 * kMinute, end);  // whole blocks
    EXPECT_EQ(d.header[4], std::to_string(kMinute));
    EXPECT_EQ(d.header[5], std::to_string((c.capacity + 7) / 8 * 8));
    EXPECT_EQ(d.header[7], std::to_string(c.type));
    EXPECT_EQ(d.header[8], "kWh");
    EXPECT_EQ(d.header[9], "crc-ok");
    ASSERT_EQ(d.slots.size(), expect.size());
    for (auto& [t, v] : expect) {
      SCOPED_TRACE(t);
      ASSERT_TRUE(d.slots.count(t));
      if (v.type == ComValue_Type_FLOAT) EXPECT_EQ(std::stod(d.slots[t]), (double)ComValue_ToFloat(&v));
      else ExpectSame(v, d.slots[t]);
    }
    std::remove(kPath);
  }
}

// Values read back as stored, with the conversions and result codes of a write.
TEST_F(TimeSeriesFile, SetValueResultsAndConversions) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_FLOAT, kMinute);
  uint64_t at = kNow + 90000;  // inside slot 1
  ComValue d = Double(2.5);
  EXPECT_EQ(TimeSeries_SetValue(&s, &at, &d, 0), 0);
  EXPECT_EQ(at, kNow + kMinute);  // reported as the slot start
  EXPECT_EQ(s.writeCounter, 1u);
  int w = TimeSeries_Watch(&s);
  at = kNow + kMinute;
  EXPECT_EQ(TimeSeries_SetValue(&s, &at, &d, 1), 1) << "equal value: nothing written";
  EXPECT_EQ(s.writeCounter, 1u);
  EXPECT_EQ(TimeSeries_TakeRewrite(&s, w, nullptr), 0);
  at = kNow + kMinute + 59999;
  ComValue other = Double(3.5);
  EXPECT_EQ(TimeSeries_SetValue(&s, &at, &other, 0), 2) << "taken, no overwrite";
  EXPECT_EQ(at, kNow + kMinute);
  ComValue i = Int32(3);
  EXPECT_EQ(Put(&s, kNow, i), -1);
  at = kNow - 1;
  EXPECT_EQ(TimeSeries_SetValue(&s, &at, &d, 1), -3) << "before start";

  ComValue got;
  at = kNow + kMinute;
  ASSERT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
  EXPECT_EQ(got.type, ComValue_Type_FLOAT);
  EXPECT_EQ(ComValue_ToFloat(&got), 2.5f);
  TimeSeries_Dispose(&s);

  TimeSeries dd;
  OpenFormatted(&dd, ComValue_Type_DOUBLE, kMinute);
  EXPECT_EQ(Put(&dd, kNow, Float(1.25f)), 0);
  at = kNow;
  ASSERT_EQ(TimeSeries_GetValue(&dd, &at, &got, 0), 0);
  EXPECT_EQ(got.type, ComValue_Type_DOUBLE);
  EXPECT_EQ(ComValue_ToDouble(&got), 1.25);
  // A slot boundary belongs to the slot that starts there.
  EXPECT_EQ(Put(&dd, kNow + kMinute, Double(9)), 0);
  at = kNow + kMinute - 1;
  ASSERT_EQ(TimeSeries_GetValue(&dd, &at, &got, 0), 0);
  EXPECT_EQ(ComValue_ToDouble(&got), 1.25);
  // Without a time the wall clock picks the slot.
  g_WallMs = kNow + 5 * kMinute + 7;
  EXPECT_EQ(TimeSeries_SetValue(&dd, nullptr, &d, 1), 0);
  at = kNow + 5 * kMinute;
  ASSERT_EQ(TimeSeries_GetValue(&dd, &at, &got, 0), 0);
  EXPECT_EQ(ComValue_ToDouble(&got), 2.5);
  TimeSeries_Dispose(&dd);
}

TEST_F(TimeSeriesFile, BoolSlotsShareOneByte) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_BOOL, kMinute);
  for (int i : {0, 1, 2, 4, 7}) ASSERT_EQ(Put(&s, kNow + i * kMinute, Bool(i != 1)), 0);
  ASSERT_EQ(Put(&s, kNow + 3 * kMinute, Bool(true)), 0);
  std::vector<uint8_t> bytes = ReadBytes(kPath);
  ASSERT_EQ(bytes.size(), 68u + 3);
  EXPECT_EQ(bytes[68], 0b10011101);  // values
  EXPECT_EQ(bytes[69], 0b10011111);  // valid
  EXPECT_EQ(bytes[70], 0);            // reserved
  // A first write into an empty block starts from a zero byte.
  bytes.resize(68 + 6, 0);
  bytes[71] = 0xFF;  // stale value bits of an empty block
  WriteBytes(kPath, bytes);
  TimeSeries_Dispose(&s);
  ASSERT_EQ(TimeSeries_Initialize(&s, kId), 0);
  ASSERT_EQ(Put(&s, kNow + 9 * kMinute, Bool(true)), 0);
  bytes = ReadBytes(kPath);
  EXPECT_EQ(bytes[71], 0b10);
  TimeSeries_Dispose(&s);
}

TEST_F(TimeSeriesFile, NoneSeriesKeepsPresenceOnly) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_NONE, kMinute);
  ASSERT_EQ(Put(&s, kNow + 2 * kMinute, None()), 0);
  EXPECT_EQ(Put(&s, kNow + 2 * kMinute, None()), 1);
  EXPECT_EQ(ReadBytes(kPath).size(), 68u + 2);
  uint64_t at = kNow + 2 * kMinute;
  ComValue got;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
  EXPECT_EQ(got.type, ComValue_Type_NONE);
  at = kNow + kMinute;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), -3);
  TimeSeries_Dispose(&s);
}

TEST_F(TimeSeriesFile, RingCapacityAdvanceAndJump) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute, 20);
  EXPECT_EQ(s.ringCapacity, 24u);  // 3 blocks
  EXPECT_EQ(TimeSeries_GetEndTime(&s), kNow);
  const uint64_t block = 8 * kMinute;
  for (int i = 0; i < 24; i++) ASSERT_EQ(Put(&s, kNow + i * kMinute, Double(i)), 0);
  EXPECT_EQ(TimeSeries_GetEndTime(&s), kNow + 3 * block);
  // A value between start and end leaves the ring where it is.
  ASSERT_EQ(Put(&s, kNow + 5 * kMinute, Double(55)), 0);
  EXPECT_EQ(s.start, kNow);
  EXPECT_EQ(s.ringOffset, 0u);
  // One more block drops the oldest.
  ASSERT_EQ(Put(&s, kNow + 24 * kMinute, Double(24)), 0);
  EXPECT_EQ(s.start, kNow + block);
  EXPECT_EQ(s.ringOffset, 1u);
  uint64_t at = kNow + 5 * kMinute;
  ComValue got;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), -4);
  EXPECT_EQ(Put(&s, kNow + 5 * kMinute, Double(1)), -3) << "before start";
  at = kNow + 25 * kMinute;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), -3) << "recycled block starts empty";
  at = kNow + 8 * kMinute;
  ASSERT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
  EXPECT_EQ(ComValue_ToDouble(&got), 8);

  // More than K blocks ahead: every recycled block is cleared, only the new value stays.
  const uint64_t far = kNow + 100 * block + 3 * kMinute;
  ASSERT_EQ(Put(&s, far, Double(-1)), 0);
  EXPECT_EQ(s.start, kNow + 98 * block);
  EXPECT_EQ(TimeSeries_GetEndTime(&s), kNow + 101 * block);
  int found = 0;
  for (uint64_t t = s.start; t < s.end; t += kMinute) {
    uint64_t q = t;
    if (TimeSeries_GetValue(&s, &q, &got, 0) == 0) found++;
  }
  EXPECT_EQ(found, 1);
  // Search back from past the end starts at the last slot.
  uint32_t reads = 0;
  at = far + 1000 * block;
  ASSERT_EQ(TimeSeries_GetValueBudgeted(&s, &at, &got, 1, 0, &reads), 0);
  EXPECT_EQ(at, far);
  EXPECT_EQ(reads, 5u);  // slots 7, 6, 5, 4, 3 of the newest block
  at = kNow + 101 * block + 5;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), -2) << "off the ring";
  TimeSeries_Dispose(&s);

  // A ring reopens with its position.
  ASSERT_EQ(TimeSeries_Initialize(&s, kId), 0);
  EXPECT_EQ(s.start, kNow + 98 * block);
  EXPECT_EQ(s.ringOffset, 98u);
  at = far;
  ASSERT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
  EXPECT_EQ(ComValue_ToDouble(&got), -1);
  TimeSeries_Dispose(&s);
}

// A search back past the end of a linear file begins at its last slot: the same
// value, without walking the empty slots beyond the end.
TEST_F(TimeSeriesFile, LinearSearchBackStartsAtTheLastSlot) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute);
  ASSERT_EQ(Put(&s, kNow + 10 * kMinute, Double(10)), 0);
  const uint64_t year = 365ull * 24 * 60 * kMinute;
  struct {
    uint64_t asked;
    uint32_t maxReads;
  } cases[] = {{kNow + year, 6}, {kNow + 16 * kMinute, 6}, {kNow + 15 * kMinute, 6}, {kNow + 12 * kMinute, 3}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.asked - kNow);
    uint64_t at = c.asked;
    ComValue got;
    uint32_t reads = 0;
    ASSERT_EQ(TimeSeries_GetValueBudgeted(&s, &at, &got, 1, 0, &reads), 0);
    EXPECT_EQ(at, kNow + 10 * kMinute);
    EXPECT_EQ(ComValue_ToDouble(&got), 10);
    EXPECT_LE(reads, c.maxReads);
  }
  // Nothing stored at all: before start at once.
  ASSERT_EQ(TimeSeries_Create(&s, kNow, kMinute, ComValue_Type_DOUBLE), 0);
  uint64_t at = kNow + year;
  uint32_t reads = 7;
  EXPECT_EQ(TimeSeries_GetValueBudgeted(&s, &at, nullptr, 1, 0, &reads), -4);
  EXPECT_EQ(reads, 0u);
  TimeSeries_Dispose(&s);
}

TEST_F(TimeSeriesFile, BudgetedSearchResumes) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_I32, kMinute);
  ASSERT_EQ(Put(&s, kNow + 13 * kMinute, Int32(13)), 0);
  ASSERT_EQ(Put(&s, kNow + 31 * kMinute, Int32(31)), 0);  // file holds blocks 0..3
  ASSERT_EQ(TimeSeries_ClearValue(&s, kNow + 31 * kMinute), 0);
  uint64_t at = kNow + 24 * kMinute;  // slots 24..14 empty
  ComValue got;
  uint32_t reads = 0;
  ASSERT_EQ(TimeSeries_GetValueBudgeted(&s, &at, &got, 1, 5, &reads), 1);
  EXPECT_EQ(reads, 5u);
  EXPECT_EQ(at, kNow + 19 * kMinute);
  ASSERT_EQ(TimeSeries_GetValueBudgeted(&s, &at, &got, 1, 5, &reads), 1);
  EXPECT_EQ(at, kNow + 14 * kMinute);
  ASSERT_EQ(TimeSeries_GetValueBudgeted(&s, &at, &got, 1, 5, &reads), 0);
  EXPECT_EQ(at, kNow + 13 * kMinute);
  EXPECT_EQ(reads, 2u);
  EXPECT_EQ(ComValue_ToInt32(&got), 13);
  at = kNow + 12 * kMinute;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 1), -4) << "ran past start";
  at = kNow + 12 * kMinute;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), -3);
  EXPECT_EQ(at, kNow + 12 * kMinute) << "time kept on failure";
  TimeSeries_Dispose(&s);
}

TEST_F(TimeSeriesFile, ClearValueAndWatchers) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute);
  int w = TimeSeries_Watch(&s);
  ASSERT_EQ(w, 0);
  ASSERT_EQ(Put(&s, kNow + 3 * kMinute, Double(3)), 0);
  EXPECT_EQ(TimeSeries_TakeRewrite(&s, w, nullptr), 0) << "a first write notifies nobody";
  ASSERT_EQ(Put(&s, kNow + 4 * kMinute, Double(4)), 0);
  ASSERT_EQ(Put(&s, kNow + 4 * kMinute, Double(40)), 0);
  ASSERT_EQ(Put(&s, kNow + 3 * kMinute, Double(30)), 0);
  uint64_t earliest = 0;
  EXPECT_EQ(TimeSeries_TakeRewrite(&s, w, &earliest), 1);
  EXPECT_EQ(earliest, kNow + 3 * kMinute);
  EXPECT_EQ(TimeSeries_TakeRewrite(&s, w, &earliest), 0);

  std::vector<uint8_t> before = ReadBytes(kPath);
  uint32_t count = s.writeCounter;
  EXPECT_EQ(TimeSeries_ClearValue(&s, kNow + 3 * kMinute), 0);
  EXPECT_EQ(s.writeCounter, count + 1);
  EXPECT_EQ(TimeSeries_TakeRewrite(&s, w, &earliest), 1);
  EXPECT_EQ(earliest, kNow + 3 * kMinute);
  std::vector<uint8_t> after = ReadBytes(kPath);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 68, after.begin() + 132),
            std::vector<uint8_t>(before.begin() + 68, before.begin() + 132))
      << "value bytes are left";
  for (uint64_t t : {kNow + 3 * kMinute, kNow + 7 * kMinute, kNow + 80 * kMinute, kNow - 1})
    EXPECT_EQ(TimeSeries_ClearValue(&s, t), 1);

  // Create notifies with the new start; at most 8 watchers.
  for (int i = 1; i < 8; i++) EXPECT_EQ(TimeSeries_Watch(&s), i);
  EXPECT_EQ(TimeSeries_Watch(&s), -1);
  TimeSeries_Unwatch(&s, 9);
  TimeSeries_Unwatch(&s, 5);
  EXPECT_EQ(TimeSeries_Watch(&s), 5);
  ASSERT_EQ(TimeSeries_Create(&s, kNow + 7777777, kMinute, ComValue_Type_DOUBLE), 0);
  EXPECT_EQ(TimeSeries_TakeRewrite(&s, 2, &earliest), 1);
  EXPECT_EQ(earliest, (kNow + 7777777) / kMinute * kMinute);
  TimeSeries_NotifyRewrite(nullptr, 1);
  TimeSeries_Dispose(&s);
}

// Version 1 and 2 files keep their 52-byte header until Create or SetCircular.
TEST_F(TimeSeriesFile, OldHeadersAreReadAndKept) {
  for (uint8_t version : {0, 1, 2}) {
    SCOPED_TRACE((int)version);
    std::vector<uint8_t> file(52, 0);
    file[0] = version;
    for (int i = 0; i < 16; i++) file[1 + i] = (uint8_t)i;
    uint64_t start = kNow, interval = kMinute;
    Memory_UInt64ToBuffer(&start, &file[17]);
    Memory_UInt64ToBuffer(&interval, &file[33]);
    file[41] = ComValue_Type_UI16;
    memcpy(&file[42], "°C", strlen("°C"));
    uint16_t crc = crc16(0xFFFF, &file[1], 49);
    Memory_UInt16ToBuffer(&crc, &file[50]);
    // one block: slot 2 holds 0x1234
    std::vector<uint8_t> block(18, 0);
    block[4] = 0x12;
    block[5] = 0x34;
    block[16] = 0b100;
    file.insert(file.end(), block.begin(), block.end());
    ASSERT_GE(Folder_Create("TS"), 0);
    WriteBytes(kPath, file);

    TimeSeries s;
    ASSERT_EQ(TimeSeries_Initialize(&s, kId), 0);
    EXPECT_EQ(s.version, version);
    EXPECT_EQ(s.headerLength, 52u);
    EXPECT_EQ(TimeSeries_GetEndTime(&s), kNow + 8 * kMinute);
    EXPECT_STREQ(s.unit, "°C");
    uint64_t at = kNow + 2 * kMinute;
    ComValue got;
    ASSERT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
    EXPECT_EQ(ComValue_ToUInt32(&got), 0x1234u);
    ASSERT_EQ(TimeSeries_SetUnit(&s, "kilowatts"), 0);  // 9 characters: the first 8 stay
    EXPECT_STREQ(s.unit, "kilowatt");
    Decoded d = RunReader(dir_ / kPath);
    ASSERT_EQ(d.header.size(), 11u);
    EXPECT_EQ(d.header[0], std::to_string(version));
    EXPECT_EQ(d.header[8], "kilowatt");
    EXPECT_EQ(d.header[9], "crc-ok");
    EXPECT_EQ(d.slots[kNow + 2 * kMinute], std::to_string(0x1234));
    ASSERT_EQ(TimeSeries_Create(&s, kNow, kMinute, ComValue_Type_UI16), 0);
    EXPECT_EQ(s.version, 3);
    EXPECT_EQ(ReadBytes(kPath).size(), 68u);
    TimeSeries_Dispose(&s);
    std::remove(kPath);
  }
}

// An unreadable header no longer costs the history: the file is moved aside as
// TS/<uuid>.ts.corrupt (replacing an older one) and the next open starts anew.
TEST_F(TimeSeriesFile, UnreadableHeaderIsMovedAside) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute, 16);
  for (int i = 0; i < 10; i++) ASSERT_EQ(Put(&s, kNow + i * kMinute, Double(i)), 0);
  TimeSeries_Dispose(&s);
  const std::vector<uint8_t> good = ReadBytes(kPath);
  const std::string corrupt = std::string(kPath) + ".corrupt";
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"crc mismatch", good},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"version above 3", good},
      {"v2 too short", {2, 1, 2, 3}},
  };
  cases[0].bytes[20] ^= 0x01;
  cases[2].bytes[0] = 4;
  WriteBytes(corrupt, {1, 2, 3});  // an older one
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(kPath, c.bytes);
    EXPECT_EQ(TimeSeries_Initialize(&s, kId), -4);
    TimeSeries_Dispose(&s);  // harmless after a failed open
    EXPECT_FALSE(FileExists(kPath));
    EXPECT_EQ(ReadBytes(corrupt), c.bytes);
    EXPECT_EQ(TimeSeries_Initialize(&s, kId), 1);
    EXPECT_EQ(s.headerLength, 68u);
    TimeSeries_Dispose(&s);
  }
  EXPECT_EQ(TimeSeries_Initialize(&s, "not-a-uuid"), -6);
  EXPECT_EQ(TimeSeries_Initialize(&s, nullptr), -6);
  TimeSeries* p = nullptr;
  EXPECT_EQ(TimeSeries_InitializePtr("nope", &p), -2);
  EXPECT_EQ(p, nullptr);
}

// A header that could not be read is not a damaged one: the open fails with -3
// and the file stays where it is, untouched, for the next open.
TEST_F(TimeSeriesFile, ReadErrorAtOpenKeepsTheFile) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute);
  ASSERT_EQ(Put(&s, kNow, Double(7)), 0);
  TimeSeries_Dispose(&s);
  const std::vector<uint8_t> good = ReadBytes(kPath);
  const std::string corrupt = std::string(kPath) + ".corrupt";
  for (int failAt : {0, 1}) {  // the version byte, the whole header
    SCOPED_TRACE(failAt);
    static int s_Reads, s_FailAt;
    s_Reads = 0;
    s_FailAt = failAt;
    TimeSeriesFileOps ops = {};
    ops.read = [](FileEEPROM* f, uint32_t offset, void* buffer, uint32_t n) {
      if (s_Reads++ == s_FailAt) return -3;
      return FileEEPROM_Read(f, offset, buffer, n);
    };
    TimeSeries_SetFileOps(&ops);
    EXPECT_EQ(TimeSeries_Initialize(&s, kId), -3);
    TimeSeries_Dispose(&s);
    TimeSeries_SetFileOps(nullptr);
    EXPECT_EQ(ReadBytes(kPath), good);
    EXPECT_FALSE(FileExists(corrupt));
  }
  ASSERT_EQ(TimeSeries_Initialize(&s, kId), 0);
  uint64_t at = kNow;
  ComValue got;
  ASSERT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
  EXPECT_EQ(ComValue_ToDouble(&got), 7.0);
  TimeSeries_Dispose(&s);
}

// A block far enough ahead would need a file offset above 32 bits; a wrapped
// offset would overwrite earlier slots, so the write is refused.
TEST_F(TimeSeriesFile, OffsetsBeyond32BitsAreRefused) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, 1);
  ASSERT_EQ(Put(&s, kNow, Double(1)), 0);
  // Block 2^31 × 66 bytes wraps exactly onto block 0.
  const uint64_t wrapped = kNow + (1ull << 31) * 8;
  EXPECT_EQ(Put(&s, wrapped, Double(2)), -3);
  uint64_t at = kNow;
  ComValue got;
  ASSERT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
  EXPECT_EQ(ComValue_ToDouble(&got), 1);
  at = wrapped;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), -2);
  EXPECT_EQ(ReadBytes(kPath).size(), 68u + 66);
  TimeSeries_Dispose(&s);
}

TEST_F(TimeSeriesFile, TimesAndFormatting) {
  TimeSeries s;
  ASSERT_EQ(TimeSeries_Initialize(&s, kId), 1);
  EXPECT_EQ(TimeSeries_Create(&s, kNow, 0, ComValue_Type_DOUBLE), -2);
  EXPECT_EQ(TimeSeries_SetCircular(&s, 8, kNow), -1);
  EXPECT_EQ(Put(&s, kNow, None()), -3) << "an unformatted series refuses slots";
  g_WallMs = kNow + 12345;
  ASSERT_EQ(TimeSeries_Create(&s, 0, kMinute, ComValue_Type_DOUBLE), 0);
  EXPECT_EQ(s.start, kNow);
  EXPECT_EQ(TimeSeries_GetNextMonTime(&s, 1000), 1000 + kMinute - 12345);
  g_WallMs = kNow - 500;
  EXPECT_EQ(TimeSeries_GetNextMonTime(&s, 1000), 1500u) << "before start: the start";
  for (int i = 0; i < 9 * 8; i++) ASSERT_EQ(Put(&s, kNow + i * kMinute, Double(i)), 0);
  EXPECT_EQ(TimeSeries_GetEndTime(&s), kNow + 9 * 8 * kMinute);
  EXPECT_EQ(TimeSeries_GetMinEndTime(&s), kNow + 2 * 8 * kMinute);
  ASSERT_EQ(TimeSeries_Create(&s, kNow, kMinute, ComValue_Type_DOUBLE), 0);
  ASSERT_EQ(Put(&s, kNow, Double(1)), 0);
  EXPECT_EQ(TimeSeries_GetMinEndTime(&s), kNow) << "never before start";

  Buffer b;
  ASSERT_EQ(Buffer_Allocate(&b, 16, 1), 0);
  ASSERT_EQ(TimeSeries_ExportHeaderToBuffer(&s, &b), 0);
  std::vector<uint8_t> file = ReadBytes(kPath);
  // As on disk, except end, which the export computes from the file length.
  ASSERT_EQ(b.write - b.data, 68);
  EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 25), std::vector<uint8_t>(file.begin(), file.begin() + 25));
  EXPECT_EQ(std::vector<uint8_t>(b.data + 33, b.data + 66), std::vector<uint8_t>(file.begin() + 33, file.begin() + 66));
  uint64_t end = 0;
  Memory_ParseUInt64(b.data + 25, &end);
  EXPECT_EQ(end, TimeSeries_GetEndTime(&s));
  EXPECT_EQ(crc16(0xFFFF, b.data + 1, 65), (uint16_t)(b.data[66] << 8 | b.data[67]));
  Buffer_Free(&b);
  TimeSeries_Print(&s);
  TimeSeries_Dispose(&s);
}

TEST_F(TimeSeriesFile, ExportCopiesARange) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute);
  ASSERT_EQ(TimeSeries_SetUnit(&s, "W"), 0);
  for (int i : {0, 1, 5, 9, 20}) ASSERT_EQ(Put(&s, kNow + i * kMinute, Double(i)), 0);
  TimeSeries d;
  ASSERT_EQ(TimeSeries_Initialize(&d, "11111111-2222-3333-4444-555555555555"), 1);
  EXPECT_EQ(TimeSeries_Export(&s, kNow + 100 * kMinute, kNow + 200 * kMinute, kMinute, &d), -1);
  ASSERT_EQ(TimeSeries_Export(&s, kNow - 5 * kMinute, kNow + 10 * kMinute, 2 * kMinute, &d), 0);
  EXPECT_STREQ(d.unit, "W");
  EXPECT_EQ(d.start, kNow);
  EXPECT_EQ(d.interval, 2 * kMinute);
  // Steps at 0, 2, 4, 6, 8 find the source slots 0, 1, 1, 5, 5; each lands in the
  // destination slot of its source time, the later one winning.
  std::map<uint64_t, double> want = {{kNow, 1}, {kNow + 4 * kMinute, 5}};
  std::map<uint64_t, double> have;
  for (uint64_t t = d.start; t < kNow + 12 * kMinute; t += 2 * kMinute) {
    uint64_t at = t;
    ComValue got;
    if (TimeSeries_GetValue(&d, &at, &got, 0) == 0) have[at] = ComValue_ToDouble(&got);
  }
  EXPECT_EQ(have, want);
  TimeSeries_Dispose(&d);
  TimeSeries_Dispose(&s);
}

TEST_F(TimeSeriesFile, DeleteRemovesSeriesAndSideFile) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute);
  ASSERT_EQ(TimeSeriesMeta_Set(kId, "Flow", nullptr), 0);
  ASSERT_EQ(TimeSeries_Delete(&s), 0);
  EXPECT_FALSE(FileExists(kPath));
  EXPECT_FALSE(FileExists(std::string("TS/") + kId + ".json"));
  EXPECT_EQ(TimeSeries_Delete(&s), -1);
  TimeSeries_Dispose(&s);
}

namespace {
int FailFlagClears(FileEEPROM* f, uint32_t offset, const void* bytes, uint32_t n) {
  static const uint8_t zeros[2] = {0, 0};
  if (n == 2 && memcmp(bytes, zeros, 2) == 0) return -2;
  return FileEEPROM_Write(f, offset, bytes, n);
}
}  // namespace

// A recycled block that cannot be cleared keeps the ring where it was: the new
// range would otherwise show the old lap's values as new ones.
TEST_F(TimeSeriesFile, FailedRingClearKeepsTheOldRange) {
  TimeSeries s;
  OpenFormatted(&s, ComValue_Type_DOUBLE, kMinute, 16);
  for (int i = 0; i < 16; i++) ASSERT_EQ(Put(&s, kNow + i * kMinute, Double(i)), 0);
  const TimeSeriesFileOps ops = {nullptr, nullptr, FailFlagClears, nullptr, nullptr, nullptr, nullptr, nullptr};
  TimeSeries_SetFileOps(&ops);
  EXPECT_EQ(Put(&s, kNow + 17 * kMinute, Double(17)), -3);
  TimeSeries_SetFileOps(nullptr);
  EXPECT_EQ(s.start, kNow);
  EXPECT_EQ(s.ringOffset, 0u);
  TimeSeries_Dispose(&s);
  ASSERT_EQ(TimeSeries_Initialize(&s, kId), 0);
  EXPECT_EQ(s.start, kNow);
  uint64_t at = kNow + kMinute;
  ComValue got;
  ASSERT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), 0);
  EXPECT_EQ(ComValue_ToDouble(&got), 1);
  at = kNow + 17 * kMinute;
  EXPECT_EQ(TimeSeries_GetValue(&s, &at, &got, 0), -2);
  TimeSeries_Dispose(&s);
}
