// Asynchronous HTTP/1.1 client: one request per request object, each over its
// own connection (TCPClient, or TLSClient for "https") and driven by its own
// round-robin task, step by step, without ever blocking. The response body is
// kept in memory, written to a local file (optionally checked against an MD5)
// or handed piecewise to a data callback; a request body comes from memory, a
// local file or an upload callback. A 401 answer to a GET with credentials is
// retried once with a Basic or Digest (MD5) Authorization header. No redirects,
// no persistent connections, no proxy.
//
// Results of a request are read inside its completion callback: the HTTP status
// (SimpleHTTPClient_GetCode), the error text, the response headers and, for a
// body kept in memory, the response buffer, whose read position stands at the
// first body byte and whose content ends with a NUL byte. The request object is
// freed right after its final callback returns.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Buffer.h"
#include "StateMachineWorker.h"
#include "wCom/IP/StreamClientOps.h"
#include "yuarel.h"

#define SIMPLEHTTPCLIENT_TEXT_SIZE 1024         // URL and local path: 1023 characters and the NUL
#define SIMPLEHTTPCLIENT_MAX_HEADERS 32         // extra request headers, and response headers kept
#define SIMPLEHTTPCLIENT_DEFAULT_TIMEOUT 10000  // ms of inactivity
#define SIMPLEHTTPCLIENT_DEFAULT_CHUNK 10240    // I/O buffer and largest piece handed to a data callback
#define SIMPLEHTTPCLIENT_HEAD_MAX 16384         // response head bytes
#define SIMPLEHTTPCLIENT_MEMORY_MAX 1048576     // body bytes kept in memory, and the chunk buffer
#define SIMPLEHTTPCLIENT_AUTH_SIZE 700          // Authorization value of the 401 retry

// Authentication types.
#define SIMPLEHTTP_AUTH_NONE 0
#define SIMPLEHTTP_AUTH_BASIC 1
#define SIMPLEHTTP_AUTH_DIGEST 2
#define SIMPLEHTTP_AUTH_AUTO 3  // Digest when the server asks for it, else Basic

// Completion events.
#define SIMPLEHTTPCLIENT_EVENT_DONE 0
#define SIMPLEHTTPCLIENT_EVENT_FAILED 1
#define SIMPLEHTTPCLIENT_EVENT_PROGRESS 2

// Client error codes (below 100; every other error code is an HTTP status).
#define SIMPLEHTTPCLIENT_ERR_TIMEOUT 1
#define SIMPLEHTTPCLIENT_ERR_CONNECT 2
#define SIMPLEHTTPCLIENT_ERR_WRITE 3
#define SIMPLEHTTPCLIENT_ERR_READ 4
#define SIMPLEHTTPCLIENT_ERR_MEMORY 5
#define SIMPLEHTTPCLIENT_ERR_CODE 6
#define SIMPLEHTTPCLIENT_ERR_HEADER 7
#define SIMPLEHTTPCLIENT_ERR_CONTENT_TYPE 9
#define SIMPLEHTTPCLIENT_ERR_JSON 10
#define SIMPLEHTTPCLIENT_ERR_SAVE 11
#define SIMPLEHTTPCLIENT_ERR_NO_FILE 12
#define SIMPLEHTTPCLIENT_ERR_ABORTED 13

// States of a request.
#define SIMPLEHTTPCLIENT_STATE_NEW 0
#define SIMPLEHTTPCLIENT_STATE_PREPARED 1
#define SIMPLEHTTPCLIENT_STATE_CONNECTING 2
#define SIMPLEHTTPCLIENT_STATE_CONNECTED 3
#define SIMPLEHTTPCLIENT_STATE_SENDING 4
#define SIMPLEHTTPCLIENT_STATE_HEAD 5
#define SIMPLEHTTPCLIENT_STATE_PARSE 6
#define SIMPLEHTTPCLIENT_STATE_OPEN_FILE 7
#define SIMPLEHTTPCLIENT_STATE_BODY 8
#define SIMPLEHTTPCLIENT_STATE_CHUNKED 9
#define SIMPLEHTTPCLIENT_STATE_CHECK_FILE 10
#define SIMPLEHTTPCLIENT_STATE_DONE 11
#define SIMPLEHTTPCLIENT_STATE_FAILED 12
#define SIMPLEHTTPCLIENT_STATE_FINISHED 13
#define SIMPLEHTTPCLIENT_STATE_AUTH_RETRY 14

struct SimpleHTTPClient;

typedef void (*SimpleHTTPClient_DoneCallback)(void* user, int event, SimpleHTTPClient* request);
// A negative result aborts the request (error 13).
typedef int (*SimpleHTTPClient_DataCallback)(void* user, SimpleHTTPClient* request, const uint8_t* bytes,
                                             uint32_t length);
// Fills buffer, returns the bytes made (0: none yet); a negative result aborts the request.
typedef int (*SimpleHTTPClient_UploadCallback)(void* user, SimpleHTTPClient* request, uint8_t* buffer,
                                               uint32_t capacity);

struct SimpleHTTPHeader {
  char* name;   // owned
  char* value;  // owned
};

// Filled by the caller and copied by the start functions: the caller may reuse it at once.
struct SimpleHTTPClient_Config {
  char url[SIMPLEHTTPCLIENT_TEXT_SIZE];
  void* user;
  SimpleHTTPClient_DoneCallback done;
  uint64_t timeout;  // ms of inactivity; 0 means 10000
  char localPath[SIMPLEHTTPCLIENT_TEXT_SIZE];
  uint8_t expectedMD5[16];  // all zero: no check
  // 1: the local file is created anew, never through a link; anything at the
  // path fails the download (the caller removes what it replaces first).
  uint8_t exclusive;
  SimpleHTTPHeader headers[SIMPLEHTTPCLIENT_MAX_HEADERS];  // through SimpleHTTPClient_Config_AddHeader
  int32_t authType;  // SIMPLEHTTP_AUTH_*
  char username[64];
  char password[64];
  uint8_t quiet;  // 1: no ERR line when the request fails
  SimpleHTTPClient_DataCallback data;
  SimpleHTTPClient_UploadCallback upload;
  uint32_t chunkSize;  // 0 means 10240
};

struct SimpleHTTPResponseHeader {
  char name[64];  // lower case
  char* value;    // owned
};

struct SimpleHTTPClient {
  yuarel url;  // scheme, host, port, path, query
  StreamClientOps stream;
  uint8_t direction;  // 0 receive, 1 send a body
  SimpleHTTPClient_DoneCallback done;
  void* user;
  uint64_t lastActivity;
  uint64_t timeout;
  uint8_t quiet;
  char* localPath;  // own copy, or NULL
  uint8_t expectedMD5[16];
  uint8_t exclusive;  // the local file is created with O_EXCL
  char version[16];  // of the status line
  char reason[64];
  int32_t error;   // client error 1 to 13 or the HTTP status
  int32_t status;  // HTTP status received
  int32_t authType;
  char* username;
  char* password;
  uint8_t retried;
  int32_t state;
  SimpleHTTPResponseHeader headers[SIMPLEHTTPCLIENT_MAX_HEADERS];
  uint32_t headerCount;
  uint32_t requestLength;  // of the prepared request
  uint64_t bodyCount;      // body bytes moved (sent or received)
  Buffer request;
  Buffer response;
  uint8_t chunked;
  uint8_t bodyStarted;  // the body bytes that came with the head have been taken
  uint8_t chunkPhase;  // 0 size line, 1 data, 2 line end after data
  uint64_t chunkLength;
  uint64_t chunkReceived;
  Buffer chunkBuffer;
  int64_t contentLength;  // -1: none given
  uint8_t toClose;        // neither length nor chunking: the body ends when the peer closes
  FILE* file;
  uint8_t sendsFile;       // the body comes from the open file
  int32_t pendingError;    // raised at the first step (a PUT whose file could not be opened)
  uint64_t uploadLength;   // Content-Length of the request body
  SimpleHTTPClient_DataCallback data;
  SimpleHTTPClient_UploadCallback upload;
  uint32_t chunkSize;
  uint8_t* io;  // chunkSize bytes, allocated at first use
  uint32_t uploadPending;
  uint32_t uploadOffset;
  uint64_t uploadTotal;
  char* extraHeaders;  // the "%s: %s\r\n" lines of a GET, repeated by the 401 retry
  uint8_t aborted;
  StateMachineTask* task;
};

// Status codes and client errors with their texts; the table ends with a NULL text.
struct SimpleHTTPClient_ErrorString {
  int code;
  const char* text;
};
extern const SimpleHTTPClient_ErrorString g_SimpleHTTPClient_ErrorStrings[];

// Copies both texts into the first free slot: 0; -1 no memory; -2 all 32 slots
// used; -3 a NULL or empty name, or a name or value holding CR or LF.
int SimpleHTTPClient_Config_AddHeader(SimpleHTTPClient_Config* config, const char* name, const char* value);

// Start functions. Each frees the config's extra headers, whatever its outcome,
// and refuses (-1) a URL, header or user name holding CR or LF.
// GET with the extra headers and, for authentication type 1, the Basic header:
// 0 started; -1 not started; -2 no request buffer.
int SimpleHTTPClient_GETEx(SimpleHTTPClient_Config* config, SimpleHTTPClient** request);
int SimpleHTTPClient_GET(SimpleHTTPClient_Config* config);
// GET whose body goes to config->localPath, checked against expectedMD5: 0; -1; -2.
int SimpleHTTPClient_DOWNLOAD(SimpleHTTPClient_Config* config);
// POST of length bytes of text with Host and Content-Length: 0; -1; -2; -3 no room for the body.
int SimpleHTTPClient_POST(SimpleHTTPClient_Config* config, const char* text, uint32_t length);
// method with a body of length bytes from the upload callback: 0; -1; -2; -3 a
// non-zero length without an upload callback (nothing started).
int SimpleHTTPClient_STREAM(SimpleHTTPClient_Config* config, const char* method, uint32_t length,
                            SimpleHTTPClient** request);
// PUT of config->localPath: 0 (also when the file cannot be opened: the request
// then fails with error 4 at its first step); -2 not started.
int SimpleHTTPClient_PUTEx(SimpleHTTPClient_Config* config);
int SimpleHTTPClient_PUT(const char* url, const char* path, uint64_t timeout, SimpleHTTPClient_DoneCallback done,
                         void* user);  // 0; -2
int SimpleHTTPClient_UPLOAD(const char* url, const char* path, uint64_t timeout, SimpleHTTPClient_DoneCallback done,
                            void* user);  // POST of the file: 0; -1 not started; -2 no request buffer

// The request record with its split URL, stream client, buffers and task, in
// state 0 with a time-out of 10000 ms; NULL when it cannot be made (logged).
SimpleHTTPClient* SimpleHTTPClient_Initiate(uint8_t direction, const char* url);
// The task step: one bounded piece of work of the request's state machine.
void SimpleHTTPClient_TaskFunc(StateMachineTask* task, uint64_t now);

// Drops the request's callbacks and frees it; called from one of its own
// callbacks, it is freed when that step ends.
void SimpleHTTPClient_Abort(SimpleHTTPClient* request);
int SimpleHTTPClient_GetCode(const SimpleHTTPClient* request);
const char* SimpleHTTPClient_GetErrorString(const SimpleHTTPClient* request);  // "Unknown error" when unlisted
// Value of the response header named name (compared lower-cased, cut to 63), or NULL.
const char* SimpleHTTPClient_GetHeader(const SimpleHTTPClient* request, const char* name);
int SimpleHTTPClient_HTTPStatusValidateCode(int code);  // 1 one of the 62 listed codes, else 0
const char* SimpleHTTPClient_CodeString(int code);      // the table's text, "Unknown error" when unlisted

// Test seam: makes the stream client of a request (ops filled, Dispose set);
// 0, or negative when it cannot. NULL restores TCPClient and TLSClient.
typedef int (*SimpleHTTPClient_TransportFactory)(const char* scheme, const char* host, uint16_t port,
                                                 StreamClientOps* ops);
void SimpleHTTPClient_SetTransportFactory(SimpleHTTPClient_TransportFactory factory);
