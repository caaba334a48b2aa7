// Conversion, text and memory blocks. TimeToString against python3's
// time.strftime under the same TZ (a zone with daylight saving, and UTC);
// Converter's "%2.4lf" against python's "%2.4f".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "ProcessRun.h"

using namespace logic_test;

namespace {

class ConversionBlocksTest : public LogicTest {};

std::vector<std::string> Python(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  ovextest::ProcessResult result = ovextest::RunProcess(argv, true);
  EXPECT_EQ(result.status, 0) << result.out;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ConversionBlocksTest, ConverterFollowsTheFirstConnectedInput) {
  BlockRig text(this, 503, "{}", {{"STRING", "String"}});
  struct Row {
    const char* in;
    double decimal;
    uint8_t boolean;
  };
  const Row rows[] = {{"3.5", 3.5, 0}, {"true", 1.0, 1}, {"TRUE", 1.0, 1}, {"True", 1.0, 1}, {"tRUE", 0.0, 0},
                      {"yes", 0.0, 0}, {"1", 1.0, 0},    {"", 0.0, 0},     {" 2e3x", 2000.0, 0}};
  for (const Row& r : rows) {
    text.Text("String", r.in);
    text.Step(1.0);
    EXPECT_EQ(text.OutDec("Decimal"), r.decimal) << r.in;
    EXPECT_EQ(text.OutBool("Boolean"), r.boolean) << r.in;
    EXPECT_EQ(text.OutText("String"), r.in);
  }

  // Boolean wins over Decimal, Decimal over String.
  BlockRig all(this, 503, "{}", {{"BOOL", "Boolean"}, {"DEC", "Decimal"}, {"STRING", "String"}});
  all.Dec("Decimal", 7);
  all.Text("String", "9");
  all.Step(1.0);  // converts once although the source equals the initial output
  EXPECT_EQ(all.OutText("String"), "false");
  EXPECT_EQ(all.OutDec("Decimal"), 0.0);
  all.Bool("Boolean", 1);
  all.Step(2.0);
  EXPECT_EQ(all.OutText("String"), "true");
  EXPECT_EQ(all.OutDec("Decimal"), 1.0);
  all.Disconnect("BOOL", "Boolean");
  all.Step(3.0);
  EXPECT_EQ(all.OutText("String"), "7.0000");
  EXPECT_EQ(all.OutBool("Boolean"), 1);
}

TEST_F(ConversionBlocksTest, ConverterPrintsDecimalsAsPython) {
  const std::vector<double> values = {-0.0, 0.99, 0.0, 1.0, 0.99999, 3.14159265, -2.5, 1e22, 123456.78915, 5e-5,
                                      -5e-5, 1e308, INFINITY, -INFINITY, NAN};
  std::vector<std::string> args;
  for (double v : values) {
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    args.push_back(text);
  }
  const std::vector<std::string> expected =
      Python("import sys\nfor a in sys.argv[1:]: print('%2.4f' % float(a))", args);
  ASSERT_EQ(expected.size(), values.size());
  BlockRig rig(this, 503, "{}", {{"DEC", "Decimal"}});
  for (size_t i = 0; i < values.size(); i++) {
    rig.Dec("Decimal", values[i]);
    rig.Step(1.0 + i);
    EXPECT_EQ(rig.OutText("String"), expected[i]) << args[i];
    EXPECT_EQ(rig.OutBool("Boolean"), values[i] >= 1.0 ? 1 : 0) << args[i];
  }
}

TEST_F(ConversionBlocksTest, TimeToStringMatchesPythonStrftime) {
  const std::vector<std::string> formats = {"%H:%M", "%Y-%m-%d %H:%M:%S %Z %z", "%a %A %b %B %j %U %W %u %w %e %y",
                                            "%G-W%V %C %D %T %R %p %I %%", "%c|%x|%X"};
  const std::vector<int64_t> times = {0,          -1,         1711846799, 1711846800, 1711850400, 1729990799,
                                      1729990800, 1729994400, 951782400,  2147483647, 1709294405, 4102444800};
  for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "UTC0"}) {
    ovextest::ScopedTimeZone tz(zone);
    for (int utc = 0; utc < 2; utc++) {
      SCOPED_TRACE(std::string(zone) + (utc ? " UTC" : " local"));
      std::vector<std::string> args;
      for (const std::string& f : formats) {
        for (int64_t t : times) {
          args.push_back(f);
          args.push_back(std::to_string(t));
        }
      }
      const std::vector<std::string> expected = Python(
          "import sys, time\na = sys.argv[1:]\nfor i in range(0, len(a), 2):\n"
          "    t = int(a[i + 1])\n    print(time.strftime(a[i], time.gmtime(t) if " +
              std::string(utc ? "True" : "False") + " else time.localtime(t)))",
          args);
      ASSERT_EQ(expected.size(), formats.size() * times.size());
      BlockRig rig(this, 504, std::string("{\"UTC\":") + (utc ? "true" : "false") + "}",
                   {{"DEC", "Time"}, {"STRING", "Format"}});
      size_t k = 0;
      int32_t tick = 1;
      for (const std::string& f : formats) {
        rig.Text("Format", f);
        for (int64_t t : times) {
          rig.Dec("Time", (double)t + (t >= 0 ? 0.75 : -0.25));  // truncated to whole seconds
          rig.Step(tick, tick);
          tick++;
          EXPECT_EQ(rig.OutText("String"), expected[k]) << f << " at " << t;
          k++;
        }
      }
    }
  }
}

TEST_F(ConversionBlocksTest, TimeToStringShowsTheEmptyTextWhenNoTextCanBeMade) {
  ovextest::ScopedTimeZone tz("UTC0");
  std::string huge;
  for (int i = 0; i < 300; i++) huge += "%Y";  // 1200 characters
  std::string fits;
  for (int i = 0; i < 256; i++) fits += "%Y";  // 1024 characters
  BlockRig rig(this, 504, "{\"Format\":\"%H:%M\",\"UTC\":true}", {{"DEC", "Time"}, {"STRING", "Format"}});
  rig.Disconnect("STRING", "Format");
  rig.Dec("Time", 3600 * 13 + 60 * 7);
  rig.Step(1.0, 1);
  EXPECT_EQ(rig.OutText("String"), "13:07");
  rig.Step(1.5, -1);  // not a tick
  for (double t : {(double)NAN, (double)INFINITY, -(double)INFINITY, 1e30, -1e30, 9.3e18, 1e17}) {
    rig.Dec("Time", 3600);
    rig.Step(2.0, 2);
    ASSERT_EQ(rig.OutText("String"), "01:00");
    rig.Dec("Time", t);
    rig.Step(3.0, 3);
    EXPECT_EQ(rig.OutText("String"), "") << t;
  }
  BlockRig wired(this, 504, "{\"UTC\":true}", {{"DEC", "Time"}, {"STRING", "Format"}});
  wired.Dec("Time", 0);
  wired.Step(1.0, 1);
  EXPECT_EQ(wired.OutText("String"), "");  // the empty format
  wired.Text("Format", fits);
  wired.Step(2.0, 2);
  EXPECT_EQ(wired.OutText("String").size(), 1024u);
  wired.Text("Format", huge);
  wired.Step(3.0, 3);
  EXPECT_EQ(wired.OutText("String"), "");
  wired.Disconnect("STRING", "Format");
  wired.Step(4.0, 4);
  EXPECT_EQ(wired.OutText("String"), "");  // the replaced format stays in force
}

TEST_F(ConversionBlocksTest, SecondsToString) {
  struct Row {
    double in;
    const char* out;
  };
  const Row rows[] = {{3725, "1h 2m 5s"},
                      {59, "59s"},
                      {59.99, "59s"},
                      {60, "1m 0s"},
                      {90000, "1d 1h 0m 0s"},
                      {0, "0s"},
                      {-5, "0s"},
                      {-INFINITY, "0s"},
                      {NAN, ""},
                      {4294967295.0, "49710d 6h 28m 15s"},
                      {1e20, "49710d 6h 28m 15s"},
                      {INFINITY, "49710d 6h 28m 15s"}};
  BlockRig rig(this, 501, "{}", {{"DEC", "Input"}});
  int32_t tick = 1;
  for (const Row& r : rows) {
    rig.Dec("Input", r.in);
    rig.Step(tick, tick);
    tick++;
    EXPECT_EQ(rig.OutText("Output"), r.out) << r.in;
  }
  BlockRig none(this, 501, "{}", {});
  none.Step(1.0, 1);
  EXPECT_EQ(none.OutText("Output"), "");
}

TEST_F(ConversionBlocksTest, StringConcatJoinsAndCapsBlocksWiredIntoEachOther) {
  BlockRig rig(this, 506, "{\"Input1\":\"Temp: \",\"Input2\":\" C\"}", {{"STRING", "Input2"}});
  rig.Disconnect("STRING", "Input2");
  rig.Step(1.0, 1);
  EXPECT_EQ(rig.OutText("Output"), "Temp:  C");

  // Two blocks feeding each other, and one fed by itself.
  Logic* program = Make(Program({
      Block(1, 506, "{\"Input2\":\"ab\"}", {In("STRING", "Input1", "Output", 2)}),
      Block(2, 506, "{\"Input2\":\"\\u00e9\"}", {In("STRING", "Input1", "Output", 1)}),
      Block(3, 506, "{\"Input2\":\"xyz\"}", {In("STRING", "Input1", "Output", 3)}),
  }));
  ASSERT_NE(program, nullptr);
  for (int32_t tick = 1; tick <= 2000; tick++) Logic_Work(program, tick, tick);
  for (unsigned id = 1; id <= 3; id++) {
    const wString* out = Output<wString>(program, id, "STRING", "Output");
    ASSERT_NE(out, nullptr);
    EXPECT_LE(out->length, 1024u) << id;
    EXPECT_GE(out->length, 1020u) << id;
    EXPECT_EQ(strlen(out->data), out->length);
  }
  const std::string three = Output<wString>(program, 3, "STRING", "Output")->data;
  EXPECT_EQ(three.size(), 1024u);
  // Block 2's text is cut before a partial two-byte character: it stays valid UTF-8.
  const std::string two = Output<wString>(program, 2, "STRING", "Output")->data;
  int continuation = 0;
  for (unsigned char c : two) continuation += (c & 0xC0) == 0x80;
  int leads = 0;
  for (unsigned char c : two) leads += c == 0xC3;
  EXPECT_EQ(continuation, leads);
}

TEST_F(ConversionBlocksTest, MemoryHoldsAndResumes) {
  const std::string id = Uuid(505);
  BlockRig rig(this, 505, "{}", {{"DEC", "Value"}, {"BOOL", "Store"}}, id);
  rig.Bool("Store", 1);
  rig.Dec("Value", 12.5);
  rig.Step(1.0);
  EXPECT_EQ(rig.OutDec("Value"), 12.5);
  rig.Bool("Store", 0);
  rig.Dec("Value", 99);
  rig.Step(2.0);
  EXPECT_EQ(rig.OutDec("Value"), 12.5);
  rig.Restart();
  EXPECT_EQ(rig.OutDec("Value"), 12.5);  // before any input arrives
  rig.Disconnect("BOOL", "Store");
  rig.Dec("Value", 3);
  rig.Step(3.0);
  EXPECT_EQ(rig.OutDec("Value"), 3.0);
  rig.Step(100.0);  // the periodic save
  rig.Restart();
  EXPECT_EQ(rig.OutDec("Value"), 3.0);
}

}  // namespace
