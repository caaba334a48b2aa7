// A stand-in for the I/O board, written from the board link's messages and
// records: its own messaging stack on a byte stream (a pseudo-terminal or a
// socket), heartbeats, a board record and peripheral records with saveTimes
// (the later one wins), answers to "Device" (3 when the counts differ) and
// "Peripheral", value frames both ways, the channels "INT/RTC", "INT/Logo",
// "INT/Knob" and "INT/A5V_OUT_ENABLE", and "EraseEEPROM" (silence, then its
// defaults with fresh saveTimes). Fault switches for the tests. It runs on the
// clock the caller hands to BoardSim_Step (monotonic and wall ms).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace boardsim {

struct Channel {
  uint64_t saveTime = 0;
  uint8_t type = 0, channel = 0, direction = 0, flags = 0;  // flags: 0x40 enabled, 0x80 configured
  std::string name;
  uint32_t logInterval = 0;
  std::vector<uint8_t> block;  // the settings block as last stored
  ComValue value{};            // inputs: the board's reading; outputs: what the controller sent
  uint64_t nextSend = 0;       // the next value frame of an input
  bool changed = false;
};

struct Faults {
  bool dropAnswers = false;  // requests are not answered
  bool silent = false;       // nothing is sent at all (heartbeats included)
  bool typeEleven = false;   // "Peripheral" answers carry a record of type 11
  bool ignoreErase = false;  // "EraseEEPROM" is taken but the board never restarts
  bool otherModel = false;   // the bootloader reports another model name
  int dropAcks = 0;          // the next n "Programmed" acknowledgements are not sent
};

// The bootloader: "Erase" enters it (mode 1), each "Program" record is
// acknowledged ("Programmed"), "Verify" is answered only for the trailer of the
// image it was given with every record of it received, "Reboot" after that
// starts the application at the image's version.
struct Bootloader {
  uint8_t mode = 2;  // 1 bootloader, 2 application
  uint8_t modelID = 3, hwVersion = 2, hwBeta = 0;
  std::string modelName = "OVX-IO";
  std::vector<uint8_t> image;  // the .tfw it expects
  std::vector<std::vector<uint8_t>> records;  // received since the last "Erase"
  float lastProgress = -1;
  bool erased = false, verified = false;
  uint64_t nextHeartbeat = 0;
  uint64_t restartUntil = 0;  // silent while it restarts
};

struct Board {
  int fd = -1;
  bool socket = true;
  wComLink link{};
  wComNetwork network{};
  wComTransport transport{};
  wComDevice* device = nullptr;
  wComSession* session = nullptr;
  uint64_t now = 0, wall = 0;
  uint64_t saveTime = 0;
  uint16_t defaultCount = 8;
  int32_t fwTarget = -1;
  std::string channelName = "stable";
  uint32_t fwVersion = 7;
  std::vector<Channel> channels;
  uint64_t nextHeartbeat = 0;
  int64_t rtcOffset = 0;      // the board clock ("INT/RTC") runs at wall + offset
  std::vector<uint64_t> rtcSent;  // its last reports: a write of one of them is the controller's mirror
  uint64_t silentUntil = 0;  // after "EraseEEPROM"
  bool wipePending = false;
  Faults faults;
  Bootloader boot;
  std::vector<std::string> log;  // one line per request handled
};

// The stack on fd (not owned); the default channels.
void Board_Initialize(Board* board, int fd, bool socket, uint64_t now, uint64_t wall);
void Board_Dispose(Board* board);
void Board_Step(Board* board, uint64_t now, uint64_t wall);
// The board's defaults: count channels (the first eight are DI1, DI2, DO1, AI1,
// INT/RTC, INT/Logo, INT/Knob, INT/A5V_OUT_ENABLE; further ones "X<n>" digital
// inputs), every saveTime the wall clock.
void Board_SetDefaults(Board* board, uint16_t count);
// Changes the channel count as the board's own configuration would (fresh saveTime).
void Board_SetCount(Board* board, uint16_t count);
// Sends its board record as a "Device" request (the controller answers with its code).
void Board_SendDevice(Board* board);
void Board_SetInput(Board* board, uint16_t index, const ComValue* value);
const ComValue* Board_GetOutput(const Board* board, uint16_t index);
// The image the bootloader expects (a .tfw file's bytes).
void Board_SetImage(Board* board, const std::vector<uint8_t>& image);
// Encoders of the records, for the control channel and tests.
std::vector<uint8_t> Board_Record(const Board* board);
std::vector<uint8_t> Board_ChannelRecord(const Channel& channel, bool typeEleven);

}  // namespace boardsim
