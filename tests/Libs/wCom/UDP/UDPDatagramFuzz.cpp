// The datagram check of the UDP endpoints: a datagram read into the 507-byte
// buffer (its real length may be larger) is accepted only when it is exactly
// one valid data frame, whose body lies inside what was read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crc.h"
#include "wCom/UDP/UDPEndpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t datagram[UDPENDPOINT_RECEIVE_SIZE];
  uint32_t stored = size < sizeof datagram ? (uint32_t)size : (uint32_t)sizeof datagram;
  memcpy(datagram, data, stored);
  uint32_t body = 0;
  const char* error = UDPEndpoint_CheckDatagram(datagram, stored, (uint32_t)size, &body);
  if (error) {
    if (body != 0) abort();
    return 0;
  }
  uint32_t expected = body == 0 ? 5 : body + 7;
  if (size != expected || expected > stored || datagram[0] != 0xFF) abort();
  if (body > 0 && crc16(0xFFFF, datagram + 5, body) != (uint16_t)((datagram[5 + body] << 8) | datagram[6 + body]))
    abort();
  return 0;
}
