// Host side of the front panel's serial I2C bridge: framed writes and reads to
// bus devices, their acknowledgements, keep-alives, and the knob and button
// input bytes. Log tag "I2C_Serial". Addresses are 8-bit (bit 0 the read flag).
//   host -> bridge: write FF n addr data.. 1F; read register FD addr reg n;
//                   read FE addr|1 n; keep-alive 1F
//   bridge -> host: '-' started, 2F acknowledged, 2E not acknowledged,
//                   ',' len data.. read reply, input bytes 0A-0F and AD/BD/CD
// Worker states: 0 closed, 1 drain, 2 wait for '-', 3 synchronised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "StateMachineWorker.h"

#define I2C_SERIAL_SLOTS 8
#define I2C_SERIAL_MAX_READ 32

enum : int {
  I2C_SERIAL_EVENT_SYNCING = 0,  // port drained, waiting for '-'
  I2C_SERIAL_EVENT_SYNCED = 1,
  I2C_SERIAL_EVENT_SHORT_WRITE = 3,
  I2C_SERIAL_EVENT_INPUT = 4,  // code: 0 knob -1, 1 knob -4, 7 knob +1, 8 knob +4, 2 down, 3 up, 4..6
};

struct I2C_Serial;
typedef void (*I2C_SerialEvent)(I2C_Serial* bridge, int event, int code, void* user);
typedef void (*I2C_SerialAck)(void* user, uint8_t address, int acknowledged);
typedef void (*I2C_SerialReadHandler)(void* user, uint8_t address, const uint8_t* data, uint32_t length);

struct I2C_SerialSlot {
  uint8_t used;
  uint8_t address;
  I2C_SerialAck ack;
  void* ackUser;
  I2C_SerialReadHandler read;
  void* readUser;
};

struct I2C_Serial {
  void* user;  // the byte stream's
  int (*open)(void* user);
  int (*read)(void* user, uint8_t* buffer, int max);  // count; 0 or less: nothing there
  int (*write)(void* user, const uint8_t* data, int n);
  void (*close)(void* user);
  void (*flushReceive)(void* user);
  void (*flushTransmit)(void* user);
  I2C_SerialEvent event;
  void* eventUser;
  uint8_t state;
  uint8_t ready;
  I2C_SerialSlot slots[I2C_SERIAL_SLOTS];
  uint8_t writeAddress;
  uint8_t writeAckPending;
  uint8_t readAddress;
  uint8_t readPending;
  uint32_t readLength;
  uint64_t readDeadline;
  uint8_t replyPhase;  // 0 idle, 1 ',' seen, 2 length received
  uint32_t replyLength;
  uint32_t replyReceived;
  uint8_t reply[I2C_SERIAL_MAX_READ];
  uint64_t keepAliveDue;  // 0: restart the 1000 ms period on the next pass
  uint64_t nextRun;
  uint64_t now;  // of the last step: reads take their deadline from it
  StateMachineTask* task;
};

int I2C_Serial_Initialize(I2C_SerialEvent event, void* user, I2C_Serial** bridge);  // 0; -1 no memory
void I2C_Serial_Work(StateMachineTask* task, uint64_t now);
void I2C_Serial_Step(I2C_Serial* bridge, uint64_t now);  // the worker's step on one bridge
int I2C_Serial_Ready(I2C_Serial* bridge);                 // 1 synchronised, ready, nothing outstanding
int I2C_Serial_Write(I2C_Serial* bridge, uint8_t address, const uint8_t* data, size_t n);  // 0; -1 refused
int I2C_Serial_ReadFromReg(I2C_Serial* bridge, uint8_t address, uint8_t reg, uint32_t n);  // 0; -1
int I2C_Serial_Read(I2C_Serial* bridge, uint8_t address, uint32_t n);                     // 0; -1
int I2C_Serial_RegisterDevice(I2C_Serial* bridge, uint8_t address, I2C_SerialAck ack, void* user);      // 0; -1 full
int I2C_Serial_SetReadHandler(I2C_Serial* bridge, uint8_t address, I2C_SerialReadHandler handler, void* user);
void I2C_Serial_UnregisterDevice(I2C_Serial* bridge, uint8_t address);
void I2C_Serial_Dispose(I2C_Serial* bridge);
