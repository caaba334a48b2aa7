// CloudKite: the local cloud's kite server (file transfers), a device of the
// hosted transport on the kite network with the session function
// "STRING(Core)", channel "STRING(Kite)", whose "Encrypt" the session layer
// grants under the server's key. Its store is a folder that
// tools/webapi/kitestore.py serves over HTTP:
//   "req" Request [1][u32 size][1][16-byte MD5][local path][NUL] ->
//     [1][1][URL][NUL][read key] when the store holds a file of that size and
//     MD5, else [1][0][URL][NUL][read key][write key]
// The file's name in the store is "<md5 hex>-<size>", its URL the base URL, '/'
// and that name; "<name>.keys" holds both keys in hex ({"read": ..., "write":
// ...}) for the HTTP store, which takes a PUT only with the write key and serves
// a GET only with the read key. Every request is printed as a line
// "kite req <path> size <n> md5 <hex> code <c>" on standard output.
#pragma once

#include <cstdint>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

struct Buffer;
struct wComDevice;
struct wComSession;
struct wComTransport;

// Faults on request, for tests of the client.
enum CloudKite_Fault : uint8_t {
  CloudKite_Fault_None = 0,
  CloudKite_Fault_Version = 1,   // the answer's first byte is 2
  CloudKite_Fault_Code = 2,      // code -1
  CloudKite_Fault_ShortKey = 3,  // code 0 with an 8-byte write key
  CloudKite_Fault_Silence = 4,   // no answer
};

struct CloudKite {
  ComValue id;
  ComValue network;
  wComDevice* device;
  wComSession* session;
  ComPublicKey cert;  // the server's certificate, master-signed
  const char* store;  // folder; NULL: no file is ever held
  const char* base;   // URL base, e.g. "http://127.0.0.1:80"
  uint8_t fault;
  uint32_t requests;
};

struct CloudKiteRequest {
  uint32_t size;
  uint8_t md5[16];
  const char* path;  // into the body
};

// 0; -1 version; -2 short or no NUL-terminated path.
int CloudKite_ParseRequest(Buffer* body, CloudKiteRequest* out);
// 0; -1 certificate or key table; -2 device; -3 session.
int CloudKite_Initialize(CloudKite* kite, wComTransport* transport, const ComValue* id, const ComValue* network,
                         ComKey* key, ComKey* masterKey);
// Writes the server's certificate under the file name the device's key table
// gives its id, into folder: 0; -1 not written.
int CloudKite_WriteCert(CloudKite* kite, const char* folder);
void CloudKite_Dispose(CloudKite* kite);
