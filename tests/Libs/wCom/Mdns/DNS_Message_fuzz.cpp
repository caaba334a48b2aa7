// libFuzzer target: the DNS reader and the mDNS browser's merge over any datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wCom/Mdns/DNS_Message.h"
#include "wCom/Mdns/Mdns_Browser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  uint32_t n = (uint32_t)size;
  DNS_Reader reader;
  if (DNS_Query_Begin(&reader, data, n) == 0) {
    DNS_Question q;
    while (DNS_Query_NextQuestion(&reader, &q) == 1) {
    }
    DNS_Record record;
    for (int i = 0; i < 4096 && DNS_Reader_NextRecord(&reader, &record) == 1; i++) {
      if (record.type == DNS_TYPE_TXT) {
        const char* value;
        uint32_t length;
        (void)DNS_TXT_Find(record.txt, record.txtLength, "id", &value, &length);
      }
    }
  }
  char name[DNS_NAME_MAX + 1];
  for (uint32_t offset = 0; offset < n && offset < 64; offset++) (void)DNS_ParseName(data, n, offset, name, sizeof(name));
  static Mdns_Browser browser;
  Mdns_Browser_Init(&browser);
  Mdns_Browser_Tick(&browser, 100);
  (void)Mdns_Browser_HandleResponse(&browser, data, n);
  return 0;
}
