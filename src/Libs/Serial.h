// Serial ports: a tty opened raw (8N1) and non-blocking, with the byte-stream
// operations that the board link, the front-panel bridge and the serial carrier
// take as callbacks (SerialStreamCallbacks, the record as context).
// Log tag "Serial".
#pragma once

#include <cstdint>

#include "wString.h"

struct Serial {
  wString devicePath;  // initial capacity 16
  int32_t baudRate;    // as configured; rates without a line speed of their own run at 38400
  uint8_t dataBits;    // dataBits, parity and stopBits are kept; the line always runs 8N1
  uint8_t parity;      // letter: 'n' none
  uint8_t stopBits;
  int fd;              // -1 when closed
  int32_t isOpen;
};

// Fills the record, port closed: 0; -1 no memory for the path.
int Serial_Initialize(Serial* port, const char* devicePath, int32_t baudRate, uint8_t dataBits, uint8_t parity,
                      uint8_t stopBits);
// The same on a new record: 0; -1 no memory.
int Serial_InitializePtr(const char* devicePath, int32_t baudRate, uint8_t dataBits, uint8_t parity,
                         uint8_t stopBits, Serial** out);
// Opens and sets the port up, then discards pending input: 0; -1 cannot be
// opened (logged), -2 settings not readable, -3 speed or settings not applied.
// On failure the port is closed.
int Serial_Open(Serial* port);
int Serial_Read(Serial* port, uint8_t* buffer, int n);         // count, 0 nothing waiting, -1 closed or error
int Serial_Write(Serial* port, const uint8_t* bytes, int n);   // count, -1; never raises SIGPIPE
int Serial_WriteByte(Serial* port, uint8_t byte);
int Serial_FlushTX(Serial* port);  // drops unsent output and unread input; 0, -1 closed
int Serial_FlushRX(Serial* port);  // the same, then reads away what still arrives; 0, -1 closed
int Serial_GetBaudRate(Serial* port);
int Serial_Close(Serial* port);  // always 1
void Serial_Dispose(Serial* port);
void Serial_DisposePtr(Serial** port);

// The byte-stream shape of a carrier: handle, then the operations in this order.
struct SerialStreamCallbacks {
  void* handle;
  int (*Open)(void* handle);
  int (*FlushRX)(void* handle);
  int (*FlushTX)(void* handle);
  int (*Read)(void* handle, uint8_t* buffer, int n);
  int (*Write)(void* handle, const uint8_t* bytes, int n);
  int (*Close)(void* handle);
  int (*GetBaudRate)(void* handle);
};
// The port's operations with the port as handle.
SerialStreamCallbacks Serial_GetStreamCallbacks(Serial* port);
