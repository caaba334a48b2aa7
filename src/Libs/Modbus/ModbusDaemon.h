// The link to one external Modbus daemon process (one per bus connection):
// start it with fork and execl, connect to the Unix stream socket it listens
// on, exchange frames of a type byte, a 16-bit big-endian payload length and
// the payload, and restart it with a doubling back-off (2000 to 60000 ms) when
// it exits, closes its socket or a send fails. Each link is its own round-robin
// task ("ModbusDaemon" or "ModbusDaemon[slave]").
//
// Socket paths are system paths ("/tmp/modbus_master_<port>.sock" and kin) made
// of name parts from device data: a part with anything but letters, digits,
// '.', '-', '_' and ':', a path too long for a Unix socket or a path another
// link holds is refused, never cut.
//
// Log tag "ModbusDaemon".
#pragma once

#include <sys/types.h>

#include <cstdint>

struct StateMachineTask;

#define MODBUSDAEMON_NAME_MAX 64    // with the NUL
#define MODBUSDAEMON_PATH_MAX 256   // with the NUL
#define MODBUSDAEMON_SOCKET_MAX 108  // sun_path, with the NUL
#define MODBUSDAEMON_RX_SIZE 4096
#define MODBUSDAEMON_READS_PER_STEP 16  // receive reads of one step: the rest waits for the next
#define MODBUSDAEMON_BACKOFF_FIRST_MS 2000
#define MODBUSDAEMON_BACKOFF_MAX_MS 60000
#define MODBUSDAEMON_RETRY_MS 500

enum ModbusDaemon_Mode : uint8_t {
  ModbusDaemon_Mode_MasterRTU = 0,
  ModbusDaemon_Mode_MasterTCP = 1,
  ModbusDaemon_Mode_SlaveRTU = 2,
  ModbusDaemon_Mode_SlaveTCP = 3,
};

enum ModbusDaemon_State : uint8_t {
  ModbusDaemon_State_Start = 0,
  ModbusDaemon_State_Started = 1,
  ModbusDaemon_State_Connecting = 2,
  ModbusDaemon_State_Connected = 3,
  ModbusDaemon_State_Dead = 4,
};

enum ModbusFrame_Type : uint8_t {
  ModbusFrame_Subscribe = 1,
  ModbusFrame_Unsubscribe = 2,
  ModbusFrame_Write = 3,
  ModbusFrame_Value = 4,
  ModbusFrame_Error = 5,
  ModbusFrame_Status = 6,
  ModbusFrame_SetRegisters = 7,
  ModbusFrame_RegistersWritten = 8,
};

struct ModbusFrameHeader {
  uint8_t type;
  uint16_t length;
};

typedef void (*ModbusDaemon_OnMessage)(const ModbusFrameHeader* header, const uint8_t* payload, void* user);
typedef void (*ModbusDaemon_OnReady)(int ready, void* user);

struct ModbusDaemon {
  uint8_t mode;
  char name[MODBUSDAEMON_NAME_MAX];
  int32_t baud;
  char parity;
  int32_t dataBits, stopBits;
  char host[MODBUSDAEMON_NAME_MAX];
  int32_t port;
  int32_t nbBits, nbInputBits, nbRegisters, nbInputRegisters;
  char daemonPath[MODBUSDAEMON_PATH_MAX];
  char socketPath[MODBUSDAEMON_SOCKET_MAX];  // the system path (system root in front)
  uint8_t state;
  pid_t pid;  // -1 none
  uint64_t backoff;
  int32_t restarts;
  int socket;  // -1 none
  uint8_t rx[MODBUSDAEMON_RX_SIZE];
  uint32_t rxCount;
  StateMachineTask* task;
  ModbusDaemon_OnMessage onMessage;
  ModbusDaemon_OnReady onReady;
  void* user;
  uint8_t listed;  // in the list of live links
  ModbusDaemon* nextLive;
};

// 0; -1 task not created; -2 a name part refused; -3 socket path too long or held by another link.
int ModbusDaemon_Initialize(ModbusDaemon* daemon, const char* portPath, int baud, char parity, int dataBits,
                            int stopBits, const char* daemonPath, ModbusDaemon_OnMessage onMessage,
                            ModbusDaemon_OnReady onReady, void* user);
int ModbusDaemon_InitializeTCP(ModbusDaemon* daemon, const char* host, int port, const char* daemonPath,
                               ModbusDaemon_OnMessage onMessage, ModbusDaemon_OnReady onReady, void* user);
int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon* daemon, const char* portPath, int baud, char parity, int dataBits,
                                    int stopBits, int nbBits, int nbInputBits, int nbRegisters, int nbInputRegisters,
                                    const char* daemonPath, ModbusDaemon_OnMessage onMessage,
                                    ModbusDaemon_OnReady onReady, void* user);
int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon* daemon, const char* bind, int port, int nbBits, int nbInputBits,
                                    int nbRegisters, int nbInputRegisters, const char* daemonPath,
                                    ModbusDaemon_OnMessage onMessage, ModbusDaemon_OnReady onReady, void* user);
void ModbusDaemon_Work(ModbusDaemon* daemon);
void ModbusDaemon_TaskWork(StateMachineTask* task, uint64_t now);
int ModbusDaemon_IsReady(const ModbusDaemon* daemon);  // 1 connected, else 0
// -1 not ready; -2 header send failed; -3 payload send failed (both: dead); 0.
int ModbusDaemon_Send(ModbusDaemon* daemon, const ModbusFrameHeader* header, const uint8_t* payload);
int ModbusDaemon_SendSubscribe(ModbusDaemon* daemon, const uint8_t record[10]);
int ModbusDaemon_SendUnsubscribe(ModbusDaemon* daemon, const uint8_t record[6]);
int ModbusDaemon_SendWrite(ModbusDaemon* daemon, const uint8_t* record);         // 6 + 2n bytes
int ModbusDaemon_SendSetRegister(ModbusDaemon* daemon, const uint8_t* record);   // 5 + 2n bytes
void ModbusDaemon_Dispose(ModbusDaemon* daemon);

// Frames received and taken from the buffer's start: complete frames are handed
// on and removed; a full buffer without a whole frame is a dead link (-1). The
// frame reader of the state machine, public for the tests and the fuzz target.
int ModbusDaemon_DrainFrames(ModbusDaemon* daemon);
// 1 when the text may be a part of a socket name.
int ModbusDaemon_NamePartValid(const char* text);
