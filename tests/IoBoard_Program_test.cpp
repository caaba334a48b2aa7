// The I/O board end to end: the controller program with the board simulator
// program (ovex-board, its pseudo-terminal linked at <root>/dev/ttyUSB4), the
// local cloud, the firmware download host (tools/firmware over HTTPS with a test
// CA) and ovex-owner on "STRING(VirtualDevice)": on an unowned device unsigned,
// on an owned one as the seeded owner, each request signed. The device
// "IO" shows a point per enabled peripheral; a written output reaches the board,
// a changed input shows in "point" "get"; "reset" reaches "Done" and
// "firmwareStart" leaves the board on the new version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "BoardPeers.h"
#include "ControllerProcess.h"
#include "JSON/JSON.h"
#include "ProgramOwner.h"

namespace {

constexpr const char* kNetwork = "6f766578-0d00-4000-8000-0000000000f5";
constexpr const char* kChannel = "STRING(VirtualDevice)";

std::string Text(json_t* object, const char* key) {
  json_t* v = json_object_get(object, key);
  if (json_is_string(v)) return json_string_value(v);
  char* dumped = v ? json_dumps(v, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
  std::string out = dumped ? dumped : "";
  free(dumped);
  return out;
}

enum class Owner { None, Seeded };
void PrintTo(Owner owner, std::ostream* os) { *os << (owner == Owner::None ? "unowned" : "seeded owner"); }

class IoBoardProgram : public ::testing::TestWithParam<Owner> {
 protected:
  void SetUp() override {
    for (const std::string& d : {data_, root_, root_ + "/etc", root_ + "/etc/ovex", root_ + "/tmp", root_ + "/dev",
                                 dir_ / "keys"})
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    if (GetParam() == Owner::Seeded) {
      ASSERT_EQ(programtest::SeedOwner(root_), 0);
    }
    ovextest::WriteFile(data_ + "/config.json", std::string(R"({"network": "UUID()") + kNetwork + ")\"}");
    ASSERT_EQ(host_.Start(), "");
    // The board runs 7; its bootloader takes image 9.
    ASSERT_TRUE(board_.Start(OVEX_BOARD_PROGRAM, root_ + "/dev/ttyUSB4", dir_ / "board.sock",
                             {"--image", host_.Image(9)}, dir_ / "board.out"))
        << ovextest::ReadFile(dir_ / "board.out");
    ASSERT_TRUE(cloud_.Launch(dir_ / "cloud.out", {"--keys", dir_ / "keys"}));
    ASSERT_TRUE(controller_.Start(data_, root_,
                                  {"rp-router=127.0.0.1", "rp-router-port=" + std::to_string(cloud_.port),
                                   "dns-server=127.0.0.1", "dns-port=9", "ntp-server=127.0.0.1", "ntp-port=9",
                                   "firmware-host=" + host_.Name(), "ca-bundle=" + host_.CaBundle()},
                                  dir_ / "controller.out"));
    ASSERT_TRUE(controllertest::Poll([&] { return !(id_ = controllertest::DeviceId(cloud_.Output())).empty(); }, 120000))
        << cloud_.Output();
  }
  void TearDown() override {
    controller_.Kill();
    board_.Stop();
  }
  // One ovex-owner request, signed as the owner when there is one: its exit
  // status (0 code 0), its answer's data in *data.
  int Ask(const std::string& request, json_t** data = nullptr) {
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                     "--network", kNetwork, "--to", id_, "--unverified", "--channel", kChannel,
                                     "--request", request, "--timeout", "20000"};
    if (GetParam() == Owner::Seeded)
      args.insert(args.end(), {"--id", ownertest::OwnerId(1).text, "--key", ownertest::Key(0).privateDer});
    cloudtest::Process owner;
    if (!owner.Start(args, dir_ / ("owner-" + std::to_string(++runs_) + ".out"))) return -1;
    int status = owner.Wait(60000);
    last_ = owner.Output();
    if (data) *data = cloudtest::AnswerData(last_);
    return status;
  }
  // Asks until check(data) holds, at most timeoutMs.
  bool AskUntil(const std::string& request, const std::function<bool(json_t*)>& check, int timeoutMs) {
    return controllertest::Poll(
        [&] {
          json_t* data = nullptr;
          bool done = Ask(request, &data) == 0 && check(data);
          json_decref(data);
          if (!done) controllertest::SleepMs(500);
          return done;
        },
        timeoutMs);
  }
  // The names of the IO device's points (the device found by "list").
  std::set<std::string> IoPoints() {
    std::set<std::string> names;
    json_t* list = nullptr;
    if (Ask(R"({"method":"list"})", &list) != 0) return names;
    size_t i;
    json_t* d;
    json_array_foreach(json_object_get(list, "devices"), i, d) {
      if (Text(d, "model") == "IO") io_ = Text(d, "id");
    }
    json_decref(list);
    json_t* points = nullptr;
    if (io_.empty() || Ask(R"({"method":"points","cmd":"get"})", &points) != 0) return names;
    json_array_foreach(points, i, d) {
      if (Text(d, "id") == io_) names.insert(Text(d, "name"));
    }
    json_decref(points);
    return names;
  }
  std::string PointValue(const char* name) {
    json_t* data = nullptr;
    if (Ask(R"({"method":"point","cmd":"get","id":")" + io_ + "." + name + "\"}", &data) != 0) return "<" + last_ + ">";
    std::string value = Text(data, "value");
    json_decref(data);
    return value;
  }
  std::string Status(const char* method, const char* key) {
    json_t* data = nullptr;
    Ask(std::string(R"({"method":")") + method + R"(","id":")" + io_ + "\"}", &data);
    std::string value = Text(data, key);
    json_decref(data);
    return value;
  }

  ovextest::TempDir dir_{false};
  std::string data_ = dir_ / "data", root_ = dir_ / "root";
  boardtest::Host host_;
  boardtest::BoardProgram board_;
  cloudtest::Cloud cloud_;
  controllertest::Controller controller_;
  std::string id_, io_, last_;
  int runs_ = 0;
};

TEST_P(IoBoardProgram, PointsOutputInputResetAndFirmwareUpdate) {
  // The board's eight channels, each enabled, as the points of "IO".
  const std::set<std::string> channels = {"DI1", "DI2", "DO1", "AI1", "INT/RTC", "INT/Logo", "INT/Knob",
                                          "INT/A5V_OUT_ENABLE"};
  std::set<std::string> seen;
  ASSERT_TRUE(controllertest::Poll(
      [&] {
        seen = IoPoints();
        if (seen != channels) controllertest::SleepMs(1000);
        return seen == channels;
      },
      120000))
      << seen.size() << "\n" << last_;
  EXPECT_EQ(io_, id_);  // the device id names it

  // A written output reaches the board.
  EXPECT_EQ(board_.Ask("get 2"), "ok BOOL(False)");
  json_t* reply = nullptr;
  ASSERT_EQ(Ask(R"({"method":"point","cmd":"write","id":")" + io_ + R"j(.DO1","value":"BOOL(True)"})j"), 0) << last_;
  ASSERT_TRUE(controllertest::Poll([&] { return board_.Ask("get 2") == "ok BOOL(True)"; }, 30000))
      << board_.Ask("get 2") << "\n" << board_.Ask("log");
  // A changed input shows in "point" "get".
  EXPECT_EQ(PointValue("DI1"), "BOOL(False)");
  ASSERT_EQ(board_.Ask("set 0 BOOL(true)"), "ok");
  ASSERT_TRUE(controllertest::Poll([&] { return PointValue("DI1") == "BOOL(True)"; }, 30000)) << PointValue("DI1");

  // A disabled peripheral has no point.
  ASSERT_EQ(Ask(R"({"method":"set","id":")" + io_ + R"(","data":{"peripherals":[{"index":1,"enabled":false}]}})"), 0)
      << last_;
  ASSERT_EQ(Ask(R"({"method":"commit","id":")" + io_ + "\"}"), 0) << last_;
  std::set<std::string> fewer = channels;
  fewer.erase("DI2");
  ASSERT_TRUE(controllertest::Poll([&] { return IoPoints() == fewer; }, 30000)) << last_;

  // The EEPROM reset: the board wipes itself, restarts and is synced again, with
  // its default channels.
  ASSERT_EQ(Ask(R"({"method":"reset","id":")" + io_ + "\"}"), 0) << last_;
  ASSERT_TRUE(AskUntil(
      R"({"method":"resetStatus","id":")" + io_ + "\"}",
      [](json_t* d) {
        const std::string state = Text(d, "stateStr");
        return state == "Done" || state == "Failed";
      },
      120000))
      << last_;
  EXPECT_EQ(Status("resetStatus", "stateStr"), "Done") << last_;
  EXPECT_EQ(Status("resetStatus", "error"), "0") << last_;
  EXPECT_NE(board_.Ask("log").find("EraseEEPROM"), std::string::npos) << board_.Ask("log");
  EXPECT_EQ(IoPoints(), channels);

  // The firmware: 7 to 9 from the loopback host.
  EXPECT_EQ(board_.Ask("firmware"), "ok 2 7");
  ASSERT_TRUE(AskUntil(R"({"method":"firmwareStatus","id":")" + io_ + "\"}",
                       [](json_t* d) { return Text(d, "current") == "7" && Text(d, "stateStr") == "Idle"; }, 60000))
      << last_;
  ASSERT_EQ(Ask(R"({"method":"firmwareStart","id":")" + io_ + R"(","version":9})", &reply), 0) << last_;
  json_decref(reply);
  ASSERT_TRUE(controllertest::Poll(
      [&] {
        if (board_.Ask("firmware") == "ok 2 9") return true;
        controllertest::SleepMs(500);
        return false;
      },
      180000))
      << board_.Ask("firmware") << "\n" << Status("firmwareStatus", "stateStr") << "\n" << last_;
  ASSERT_TRUE(AskUntil(R"({"method":"firmwareStatus","id":")" + io_ + "\"}",
                       [](json_t* d) { return Text(d, "current") == "9" && Text(d, "stateStr") == "Idle"; }, 60000))
      << last_;
  EXPECT_EQ(Status("firmwareStatus", "error"), "0") << last_;
  EXPECT_NE(host_.Requests().find("9.tfw"), std::string::npos) << host_.Requests();
  EXPECT_EQ(IoPoints(), channels);

  EXPECT_EQ(controller_.Quit(60000), 0) << ovextest::ReadFile(dir_ / "controller.out");
}

INSTANTIATE_TEST_SUITE_P(Owners, IoBoardProgram, ::testing::Values(Owner::None, Owner::Seeded),
                         [](const ::testing::TestParamInfo<Owner>& info) {
                           return info.param == Owner::None ? "Unowned" : "SeededOwner";
                         });

}  // namespace
