// DataLink: the bottom layer of the cloud path. It drives a connection-oriented
// byte stream given as stream operations (the cloud client gives it the TCP
// client's), keeps the connection's state machine, frames outgoing messages and
// parses incoming bytes (the frame format of wComLayer.h), sends a keep-alive
// after 2 s of send silence and drops a connection that falls silent or stops
// taking data for 6 s.
//
// It differs from wComLink on purpose, as its peer (the cloud router) expects:
// empty data frames are dropped, handshake frames are never answered, keep-alives
// go every 2 s, and bad frames are logged rather than counted.
//
// No allocation after initialisation: frames are parsed into and built in the
// two message buffers; reads go through a 4096-byte stack buffer.
#pragma once

#include <cstdint>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComLayer.h"
#include "wCom/IP/StreamClientOps.h"

enum DataLink_State : uint8_t {
  DataLink_State_Idle = 0,
  DataLink_State_Connecting = 1,
  DataLink_State_Connected = 2,
  DataLink_State_NothingToDo = 3,
  DataLink_State_Disconnect = 4,
  DataLink_State_Disconnected = 5,
  DataLink_State_Timeout = 6,
  DataLink_State_Error = 7,
};

enum DataLink_ReadState : uint8_t {
  DataLink_ReadState_Idle = 0,
  DataLink_ReadState_Preamble = 1,
  DataLink_ReadState_Header = 2,
  DataLink_ReadState_Body = 3,
  DataLink_ReadState_CRC = 4,
  DataLink_ReadState_CRCFailed = 5,
};

struct DataLinkMessageBuffer {
  uint8_t kind;
  uint16_t length;  // body length
  uint8_t frame[wComFrame_MAX_SIZE];
  ComMessage message;  // proto WCOM, body over the frame area
};

struct DataLink {
  StreamClientOps ops;  // PeerClosed and Dispose are not used: a closed peer shows as silence or a stall
  uint8_t state;        // DataLink_State
  uint8_t previousState;
  uint8_t readState;  // DataLink_ReadState
  uint8_t previousReadState;
  uint8_t receiveEnabled;
  uint8_t readActivity;  // something was read in this step
  uint8_t writeStalled;  // the last write took less than offered
  wComLayerHooks hooks;
  uint64_t retryWait;  // monotonic ms; 0 unset
  uint64_t receiveDeadline;
  uint64_t keepAliveTime;
  uint64_t writeProgressTime;
  DataLinkMessageBuffer rx;
  DataLinkMessageBuffer tx;
  // Garbage can fail hundreds of CRCs per read: the first failure is logged as
  // it is, later ones are counted and summed up in one line per 10 s.
  uint64_t crcLogWindowEnd;  // 0: no window open
  uint32_t crcSuppressed;
};

int DataLink_Initialize(DataLink* link);      // record zero, receiving enabled, buffers reset: 0
int DataLink_InitializePtr(DataLink** link);  // 0; -1 no pointer or no memory
// -1 without a link; copies the operations when given; without Connect the
// state becomes Connected at once; 0.
int DataLink_Setup(DataLink* link, const StreamClientOps* operations);
void DataLink_Work(DataLink* link, uint64_t now);  // one step of the state machine
// In Connecting, Connected or NothingToDo: retry wait cleared, state Disconnect.
void DataLink_Reconnect(DataLink* link);
// Disconnect when set; retry wait, receive deadline, state and read state
// cleared; both message buffers reset; operations cleared.
void DataLink_Dispose(DataLink* link);
void DataLink_DisposePtr(DataLink** link);  // dispose, free, null the pointer
void DataLink_ResetMessageBuffer(DataLinkMessageBuffer* buffer);
const char* DataLink_StateToString(uint8_t state);      // "Unknown" above 7
const char* DataLink_ReadStateToString(uint8_t state);  // "Unknown" above 5

// Process-wide flags that no component reads: a bulk read returned data; a step
// used up its write budget with data left. Take returns the flag and clears it.
void DataLink_RaiseActivity(void);
uint8_t DataLink_TakeActivity(void);
void DataLink_RaiseWritePending(void);
uint8_t DataLink_TakeWritePending(void);

// Steps of the states without work of their own: Idle goes to Connecting (or to
// Connected without a Connect operation), Timeout and Error wait 100 ms and go
// to Disconnect.
void DataLink_Work_Idle(DataLink* link, uint64_t now);
void DataLink_Work_Timeout(DataLink* link, uint64_t now);
void DataLink_Work_Error(DataLink* link, uint64_t now);
