// The HTTP client's request state machine. One step of the task does one
// bounded piece of work (one connect attempt, the writes the socket takes, at
// most one I/O buffer of reads) and returns; the states are listed in the header.
//
// Limits that keep a hostile or broken server from exhausting memory: the
// response head is at most 16 KiB (error 7), a body kept in memory and the
// chunk buffer at most 1 MiB (error 5). A response with neither a length nor
// chunked coding is read until the peer closes its stream.
#include "wCom/HTTP/SimpleHTTPClient.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "File.h"
#include "FileHash.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"
#include "strlib.h"
#include "wCom/HTTP/SimpleHTTPAuth.h"
#include "wCom/IP/TCPClient.h"
#include "wCom/IP/TLSClient.h"

const SimpleHTTPClient_ErrorString g_SimpleHTTPClient_ErrorStrings[] = {
    {1, "Timeout"},
    {2, "Connection failed"},
    {3, "Write failed"},
    {4, "Read failed"},
    {5, "Out of memory"},
    {6, "Invalid code"},
    {7, "Invalid header"},
    {9, "Invalid content type"},
    {10, "Invalid JSON"},
    {11, "Failed on save"},
    {12, "Local file not exists"},
    {13, "Aborted"},
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {0, nullptr},
};

namespace {

const char* const TAG = "SimpleHTTPClient";

// A URL for the log with its user information ("user:password@") hidden.
const char* s_LogUrl(const char* url) {
  static char text[512];
  if (url == nullptr) return "";
  const char* scheme = strstr(url, "://");
  const char* start = scheme ? scheme + 3 : url;
  const char* end = start + strcspn(start, "/?#");
  const char* at = (const char*)memchr(start, '@', (size_t)(end - start));
  if (!at) return url;
  snprintf(text, sizeof text, "%.*s***%s", (int)(start - url), url, at);
  return text;
}

SimpleHTTPClient_TransportFactory s_Factory = nullptr;

int s_DefaultTransport(const char* scheme, const char* host, uint16_t port, StreamClientOps* ops) {
  if (scheme != nullptr && strcmp(scheme, "https") == 0) {
    TLSClient* tls = nullptr;
    if (TLSClient_InitializePtr(host, port, &tls) != 0) return -1;
    TLSClient_SetCABundle(tls, TLSClient_GetDefaultCABundle());
    TLSClient_GetStreamOps(tls, ops);
    return 0;
  }
  TCPClient* tcp = nullptr;
  int rc = TCPClient_InitializePtr(host, port, &tcp);
  if (rc != 0) return rc;
  TCPClient_GetStreamOps(tcp, ops);
  return 0;
}

int s_MakeTransport(SimpleHTTPClient* r) {
  memset(&r->stream, 0, sizeof(r->stream));
  SimpleHTTPClient_TransportFactory make = s_Factory != nullptr ? s_Factory : s_DefaultTransport;
  return make(r->url.scheme, r->url.host, (uint16_t)r->url.port, &r->stream);
}

void s_DisposeTransport(SimpleHTTPClient* r) {
  if (r->stream.Dispose != nullptr && r->stream.user != nullptr) r->stream.Dispose(r->stream.user);
  memset(&r->stream, 0, sizeof(r->stream));
}

bool s_HasLineBreak(const char* text) { return text != nullptr && strpbrk(text, "\r\n") != nullptr; }

void s_FreeConfigHeaders(SimpleHTTPClient_Config* config) {
  if (config == nullptr) return;
  for (SimpleHTTPHeader& h : config->headers) {
    WAllocator_Free(h.name);
    WAllocator_Free(h.value);
    h.name = h.value = nullptr;
  }
}

// CR or LF in the URL, a header or the user name would let the text end our
// request line or header and start one of its own.
bool s_ConfigSafe(const SimpleHTTPClient_Config* config) {
  if (memchr(config->url, '\0', sizeof(config->url)) == nullptr || s_HasLineBreak(config->url)) return false;
  if (memchr(config->username, '\0', sizeof(config->username)) == nullptr || s_HasLineBreak(config->username))
    return false;
  for (const SimpleHTTPHeader& h : config->headers)
    if (s_HasLineBreak(h.name) || s_HasLineBreak(h.value)) return false;
  return true;
}

uint64_t s_Timeout(uint64_t t) { return t == 0 ? SIMPLEHTTPCLIENT_DEFAULT_TIMEOUT : t; }

const char* s_Path(const SimpleHTTPClient* r) { return r->url.path != nullptr ? r->url.path : ""; }
const char* s_QueryMark(const SimpleHTTPClient* r) { return r->url.query != nullptr ? "?" : ""; }
const char* s_Query(const SimpleHTTPClient* r) { return r->url.query != nullptr ? r->url.query : ""; }

void s_ClearResponseHeaders(SimpleHTTPClient* r) {
  for (uint32_t i = 0; i < r->headerCount; i++) WAllocator_Free(r->headers[i].value);
  memset(r->headers, 0, sizeof(r->headers));
  r->headerCount = 0;
}

void s_Free(SimpleHTTPClient* r) {
  if (r == nullptr) return;
  if (r->task != nullptr) StateMachineWorker_DeleteTask(r->task);
  if (r->file != nullptr) File_Close(r->file);
  s_DisposeTransport(r);
  Buffer_Free(&r->request);
  Buffer_Free(&r->response);
  Buffer_Free(&r->chunkBuffer);
  s_ClearResponseHeaders(r);
  WAllocator_Free(r->localPath);
  WAllocator_Free(r->username);
  if (r->password != nullptr) {
    Memory_SetZero(r->password, (uint32_t)strlen(r->password));
    WAllocator_Free(r->password);
  }
  WAllocator_Free(r->io);
  WAllocator_Free(r->extraHeaders);
  yuarel_dispose(&r->url);
  WAllocator_Free(r);
}

void s_Fail(SimpleHTTPClient* r, int error) {
  r->error = error;
  r->state = SIMPLEHTTPCLIENT_STATE_FAILED;
}

void s_Activity(SimpleHTTPClient* r, uint64_t now) { r->lastActivity = now; }

bool s_Is2xx(const SimpleHTTPClient* r) { return r->status >= 200 && r->status < 300; }

bool s_PeerClosed(SimpleHTTPClient* r) {
  return r->stream.PeerClosed != nullptr && r->stream.PeerClosed(r->stream.user) == 1;
}

// One read of the stream client. The TLS client reports the peer's close-notify
// as a negative read; like the end of a TCP stream it is a close, not an error.
int s_Read(SimpleHTTPClient* r, uint8_t* buffer, uint32_t capacity) {
  int n = r->stream.Read(r->stream.user, buffer, capacity);
  if (n < 0 && s_PeerClosed(r)) return 0;
  return n;
}

int s_EnsureIO(SimpleHTTPClient* r) {
  if (r->io != nullptr) return 0;
  r->io = (uint8_t*)WAllocator_Alloc(r->chunkSize);
  if (r->io == nullptr) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
    return -1;
  }
  return 0;
}

// Appends to a growable buffer, doubling its storage so that a 1 MiB body does
// not cost a reallocation per read.
int s_Append(Buffer* b, const void* bytes, uint32_t n) {
  if (b->length + n > b->capacity) {
    uint32_t want = b->capacity * 2;
    if (want < b->length + n) want = b->length + n;
    if (Buffer_ExpandTo(b, want) != 0) return -1;
  }
  return Buffer_AddBuffer(b, bytes, n) == 0 ? 0 : -1;
}

// Moves the unread bytes to the start of the buffer.
void s_Compact(Buffer* b) {
  uint32_t unread = b->unread;
  if (b->read != b->data) memmove(b->data, b->read, unread);
  b->length = unread;
  b->write = b->data + unread;
  b->read = b->data;
}

// The "%s: %s\r\n" lines of the config's extra headers.
int s_HeaderLines(const SimpleHTTPClient_Config* config, Buffer* out) {
  for (const SimpleHTTPHeader& h : config->headers) {
    if (h.name == nullptr) continue;
    if (Buffer_Addsprintf(out, "%s: %s\r\n", h.name, h.value != nullptr ? h.value : "") < 0) return -1;
  }
  return 0;
}

// Hands body bytes on: to the data callback (2xx, in pieces of at most the
// chunk size), the open file, or the response buffer. 0 carry on; -1 the
// request failed or was aborted.
int s_Deliver(SimpleHTTPClient* r, const uint8_t* bytes, uint32_t n, uint64_t now) {
  if (n == 0) return 0;
  if (r->data != nullptr && s_Is2xx(r)) {
    for (uint32_t at = 0; at < n;) {
      uint32_t piece = n - at < r->chunkSize ? n - at : r->chunkSize;
      int rc = r->data(r->user, r, bytes + at, piece);
      if (r->aborted) return -1;
      if (rc < 0) {
        s_Fail(r, SIMPLEHTTPCLIENT_ERR_ABORTED);
        return -1;
      }
      s_Activity(r, now);
      at += piece;
    }
  } else if (r->file != nullptr) {
    if (File_WriteAll(r->file, bytes, n) != (int)n) {
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_SAVE);
      return -1;
    }
  } else {
    if (r->bodyCount + n > SIMPLEHTTPCLIENT_MEMORY_MAX || s_Append(&r->response, bytes, n) != 0) {
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
      return -1;
    }
  }
  r->bodyCount += n;
  return 0;
}

void s_Progress(SimpleHTTPClient* r) {
  if (r->done != nullptr) r->done(r->user, SIMPLEHTTPCLIENT_EVENT_PROGRESS, r);
}

void s_EndBody(SimpleHTTPClient* r) {
  if (r->file != nullptr) {
    if (File_Close(r->file) != 0) {
      r->file = nullptr;
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_SAVE);
      return;
    }
    r->file = nullptr;
  } else {
    // The NUL follows the body in storage, uncounted: unread stays the body length.
    if (s_Append(&r->response, "", 1) != 0) {
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
      return;
    }
    Buffer_ReverseWrite(&r->response, 1);
  }
  if (s_Is2xx(r)) {
    r->state = SIMPLEHTTPCLIENT_STATE_CHECK_FILE;
  } else if (r->status == 401 && !r->retried && r->authType != SIMPLEHTTP_AUTH_NONE && r->username != nullptr &&
             r->username[0] != '\0') {
    r->state = SIMPLEHTTPCLIENT_STATE_AUTH_RETRY;
  } else {
    s_Fail(r, r->status);
  }
}

// --- States -----------------------------------------------------------------

void s_Connect(SimpleHTTPClient* r) {
  int rc = r->stream.Connect != nullptr ? r->stream.Connect(r->stream.user) : STREAMCLIENT_CONNECT_FAILED;
  if (rc == STREAMCLIENT_CONNECT_READY) {
    r->state = SIMPLEHTTPCLIENT_STATE_SENDING;  // through 3 (connected) at once
    r->bodyCount = 0;
  } else if (rc != STREAMCLIENT_CONNECT_PENDING) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_CONNECT);
  }
}

// Writes what the request buffer holds: 1 all written, 0 wait, -1 failed.
int s_WriteRequestBuffer(SimpleHTTPClient* r, uint64_t now, bool isBody) {
  while (r->request.unread > 0) {
    int n = r->stream.Write(r->stream.user, Buffer_GetReadPtr(&r->request), r->request.unread);
    if (n < 0) {
      s_Fail(r, r->bodyCount == 0 ? SIMPLEHTTPCLIENT_ERR_CONNECT : SIMPLEHTTPCLIENT_ERR_WRITE);
      return -1;
    }
    if (n == 0) return 0;
    if ((uint32_t)n > r->request.unread) n = (int)r->request.unread;
    Buffer_ForwardRead(&r->request, (uint32_t)n);
    r->bodyCount += (uint32_t)n;
    s_Activity(r, now);
    if (isBody && r->uploadLength > 0) {
      s_Progress(r);
      if (r->aborted) return -1;
    }
  }
  Buffer_Reset(&r->request);
  return 1;
}

void s_Send(SimpleHTTPClient* r, uint64_t now) {
  if (r->requestLength > 0) {
    // The prepared request (head, and the body of a POST) goes out first.
    int rc = s_WriteRequestBuffer(r, now, false);
    if (rc <= 0) return;
    r->requestLength = 0;
    r->bodyCount = 0;
  }
  if (r->upload != nullptr) {
    if (s_EnsureIO(r) != 0) return;
    for (;;) {
      while (r->uploadPending > 0) {
        int n = r->stream.Write(r->stream.user, r->io + r->uploadOffset, r->uploadPending);
        if (n < 0) {
          s_Fail(r, r->bodyCount == 0 ? SIMPLEHTTPCLIENT_ERR_CONNECT : SIMPLEHTTPCLIENT_ERR_WRITE);
          return;
        }
        if (n == 0) return;
        if ((uint32_t)n > r->uploadPending) n = (int)r->uploadPending;
        r->uploadOffset += (uint32_t)n;
        r->uploadPending -= (uint32_t)n;
        r->bodyCount += (uint32_t)n;
        s_Activity(r, now);
        if (r->uploadLength > 0) {
          s_Progress(r);
          if (r->aborted) return;
        }
      }
      if (r->uploadTotal >= r->uploadLength) break;
      uint64_t remaining = r->uploadLength - r->uploadTotal;
      uint32_t ask = remaining < r->chunkSize ? (uint32_t)remaining : r->chunkSize;
      int made = r->upload(r->user, r, r->io, ask);
      if (r->aborted) return;
      if (made < 0) {
        s_Fail(r, SIMPLEHTTPCLIENT_ERR_ABORTED);
        return;
      }
      if (made == 0) return;
      if ((uint32_t)made > ask) made = (int)ask;
      r->uploadPending = (uint32_t)made;
      r->uploadOffset = 0;
      r->uploadTotal += (uint32_t)made;
      s_Activity(r, now);
    }
    r->state = SIMPLEHTTPCLIENT_STATE_HEAD;
    return;
  }
  if (r->sendsFile && r->file != nullptr) {
    if (r->request.unread > 0) {
      if (s_WriteRequestBuffer(r, now, true) <= 0) return;
    }
    if (s_EnsureIO(r) != 0) return;
    // The body is exactly the Content-Length announced: a file that grew is cut
    // there, one that shrank fails instead of leaving the server waiting.
    uint64_t remaining = r->uploadLength - r->uploadTotal;
    if (remaining == 0) {
      File_Close(r->file);
      r->file = nullptr;
      r->state = SIMPLEHTTPCLIENT_STATE_HEAD;
      return;
    }
    errno = 0;
    int n = File_Read(r->file, r->io, remaining < r->chunkSize ? (uint32_t)remaining : r->chunkSize);
    if (n > 0) {
      r->uploadTotal += (uint32_t)n;
      if (s_Append(&r->request, r->io, (uint32_t)n) != 0) {
        s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
        return;
      }
      (void)s_WriteRequestBuffer(r, now, true);
      return;
    }
    if (errno == FILE_READ_EOF) {
      OLOG_ERR(TAG, "SimpleHTTPClient: %s ended after %llu of its %llu bytes", r->localPath ? r->localPath : "the file",
               (unsigned long long)r->uploadTotal, (unsigned long long)r->uploadLength);
    }
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_WRITE);
    return;
  }
  r->state = SIMPLEHTTPCLIENT_STATE_HEAD;
}

void s_ReadHead(SimpleHTTPClient* r, uint64_t now) {
  uint8_t bytes[64];
  int n = s_Read(r, bytes, sizeof(bytes));
  if (n < 0) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_READ);
    return;
  }
  if (n == 0) {
    if (s_PeerClosed(r)) s_Fail(r, SIMPLEHTTPCLIENT_ERR_READ);  // closed before the head was complete
    return;
  }
  uint32_t before = r->response.length;
  if (s_Append(&r->response, bytes, (uint32_t)n) != 0) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
    return;
  }
  s_Activity(r, now);
  std::string_view text((const char*)r->response.data, r->response.length);
  size_t from = before >= 3 ? before - 3 : 0;
  size_t end = text.find("\r\n\r\n", from);
  if (end != std::string_view::npos && end + 4 <= SIMPLEHTTPCLIENT_HEAD_MAX) {
    r->state = SIMPLEHTTPCLIENT_STATE_PARSE;
  } else if (r->response.length >= SIMPLEHTTPCLIENT_HEAD_MAX) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_HEADER);
  }
}

// Decimal digits, optionally followed by spaces or tabs: 0 and *out; -1 otherwise.
int s_ParseLength(std::string_view v, int64_t* out) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty() || v.size() > 18) return -1;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return 0;
}

bool s_EqualNoCase(std::string_view a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

void s_ParseHead(SimpleHTTPClient* r) {
  std::string_view text((const char*)r->response.data, r->response.length);
  size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_HEADER);
    return;
  }
  std::string_view head = text.substr(0, headEnd + 2);  // every line with its CR LF
  size_t lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  size_t sp1 = status.find(' ');
  if (sp1 == std::string_view::npos) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_HEADER);
    return;
  }
  size_t v = sp1 < sizeof(r->version) - 1 ? sp1 : sizeof(r->version) - 1;
  memcpy(r->version, status.data(), v);
  r->version[v] = '\0';
  int code = 0;
  size_t p = sp1 + 1;
  for (int digits = 0; p < status.size() && status[p] >= '0' && status[p] <= '9' && digits < 4; p++, digits++)
    code = code * 10 + (status[p] - '0');
  r->status = code;
  r->error = code;
  if (!SimpleHTTPClient_HTTPStatusValidateCode(code)) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_CODE);
    return;
  }
  size_t sp2 = status.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_HEADER);
    return;
  }
  std::string_view reason = status.substr(sp2 + 1);
  size_t rn = reason.size() < sizeof(r->reason) - 1 ? reason.size() : sizeof(r->reason) - 1;
  memcpy(r->reason, reason.data(), rn);
  r->reason[rn] = '\0';

  // Header lines: the first 32 are kept and examined, later ones neither.
  for (size_t at = lineEnd + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) break;
    std::string_view line = head.substr(at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || colon == 0) break;
    if (r->headerCount >= SIMPLEHTTPCLIENT_MAX_HEADERS) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    SimpleHTTPResponseHeader& h = r->headers[r->headerCount];
    size_t nn = name.size() < sizeof(h.name) - 1 ? name.size() : sizeof(h.name) - 1;
    for (size_t i = 0; i < nn; i++) h.name[i] = (char)tolower((unsigned char)name[i]);
    h.name[nn] = '\0';
    h.value = (char*)WAllocator_Alloc(value.size() + 1);
    if (h.value == nullptr) {
      h.name[0] = '\0';
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
      return;
    }
    memcpy(h.value, value.data(), value.size());
    h.value[value.size()] = '\0';
    r->headerCount++;
    if (strcmp(h.name, "content-length") == 0) {
      if (s_ParseLength(value, &r->contentLength) != 0) {
        s_Fail(r, SIMPLEHTTPCLIENT_ERR_HEADER);
        return;
      }
    } else if (strcmp(h.name, "transfer-encoding") == 0 && s_EqualNoCase(value, "chunked")) {
      r->chunked = 1;
    }
  }
  Buffer_SetReadAddress(&r->response, (uint32_t)(headEnd + 4));
  if (!r->chunked && r->contentLength < 0) {
    // No body by definition; otherwise the body runs until the peer closes.
    if ((r->status >= 100 && r->status < 200) || r->status == 204 || r->status == 304) {
      r->contentLength = 0;
    } else if (r->stream.PeerClosed != nullptr) {
      r->toClose = 1;
    } else {
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_READ);  // its end cannot be seen: never report a cut body as done
      return;
    }
  }
  if (r->direction == 0 && r->localPath != nullptr && r->localPath[0] != '\0')
    r->state = SIMPLEHTTPCLIENT_STATE_OPEN_FILE;
  else
    r->state = r->chunked ? SIMPLEHTTPCLIENT_STATE_CHUNKED : SIMPLEHTTPCLIENT_STATE_BODY;
}

void s_OpenFile(SimpleHTTPClient* r) {
  // "x": O_CREAT|O_EXCL, which also refuses a link at the path.
  if (File_Open(&r->file, r->localPath, r->exclusive ? "wbx" : "wb") != 0) {
    r->file = nullptr;
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to open file (%i): %s", errno, r->localPath);
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_SAVE);
    return;
  }
  r->state = r->chunked ? SIMPLEHTTPCLIENT_STATE_CHUNKED : SIMPLEHTTPCLIENT_STATE_BODY;
}

// The body bytes that came with the head, taken out of the response buffer
// (they stay there when the body is kept in memory).
int s_TakeEarlyBody(SimpleHTTPClient* r, uint64_t now, Buffer* into) {
  uint32_t n = r->response.unread;
  if (!r->chunked && r->contentLength >= 0 && n > (uint64_t)r->contentLength) {
    Buffer_ReverseWrite(&r->response, n - (uint32_t)r->contentLength);  // bytes beyond the body
    n = (uint32_t)r->contentLength;
  }
  r->bodyCount = 0;
  if (into != nullptr) {
    if (n > 0 && s_Append(into, Buffer_GetReadPtr(&r->response), n) != 0) {
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
      return -1;
    }
    Buffer_ReverseWrite(&r->response, n);
    return 0;
  }
  bool inMemory = !(r->data != nullptr && s_Is2xx(r)) && r->file == nullptr;
  if (inMemory) {
    if (n > SIMPLEHTTPCLIENT_MEMORY_MAX) {
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
      return -1;
    }
    r->bodyCount = n;
    return 0;
  }
  // Copied out first: the response buffer itself is not touched by the delivery.
  uint8_t* copy = n > 0 ? (uint8_t*)WAllocator_Alloc(n) : nullptr;
  if (n > 0 && copy == nullptr) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
    return -1;
  }
  if (n > 0) memcpy(copy, Buffer_GetReadPtr(&r->response), n);
  Buffer_ReverseWrite(&r->response, n);
  int rc = s_Deliver(r, copy, n, now);
  WAllocator_Free(copy);
  return rc;
}

void s_BodyByLength(SimpleHTTPClient* r, uint64_t now) {
  if (!r->bodyStarted) {
    r->bodyStarted = 1;
    if (s_TakeEarlyBody(r, now, nullptr) != 0) return;
  }
  if (r->contentLength >= 0 && r->bodyCount >= (uint64_t)r->contentLength) {
    s_EndBody(r);
    return;
  }
  if (s_EnsureIO(r) != 0) return;
  uint32_t want = r->chunkSize;
  if (r->contentLength >= 0 && (uint64_t)r->contentLength - r->bodyCount < want)
    want = (uint32_t)((uint64_t)r->contentLength - r->bodyCount);
  uint32_t got = 0;
  bool toCallback = r->data != nullptr && s_Is2xx(r);
  for (;;) {
    int n = s_Read(r, r->io + got, want - got);
    if (n < 0) {
      if (got == 0) {
        s_Fail(r, SIMPLEHTTPCLIENT_ERR_READ);
        return;
      }
      break;
    }
    if (n == 0) break;
    got += (uint32_t)n;
    // A data callback gets whole pieces; stored bodies take one read per step.
    if (!toCallback || got >= want) break;
  }
  if (got == 0) {
    if (s_PeerClosed(r)) {
      if (r->toClose)
        s_EndBody(r);
      else
        s_Fail(r, SIMPLEHTTPCLIENT_ERR_READ);  // closed before Content-Length bytes came
    }
    return;
  }
  s_Activity(r, now);
  if (s_Deliver(r, r->io, got, now) != 0) return;
  if (!toCallback && r->contentLength >= 0) {
    s_Progress(r);
    if (r->aborted) return;
  }
  if (r->contentLength >= 0 && r->bodyCount >= (uint64_t)r->contentLength) s_EndBody(r);
}

// A chunk-size line: hexadecimal digits before any ';' among its first 19
// characters. 0 and *size; -1 when it holds no digit or anything else.
int s_ParseChunkSize(std::string_view line, uint64_t* size) {
  if (line.size() > 19) line = line.substr(0, 19);
  size_t semi = line.find(';');
  if (semi != std::string_view::npos) line = line.substr(0, semi);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty() || line.size() > 15) return -1;
  uint64_t v = 0;
  for (char c : line) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return -1;
    v = v * 16 + (uint64_t)d;
  }
  *size = v;
  return 0;
}

void s_Chunked(SimpleHTTPClient* r, uint64_t now) {
  if (!r->bodyStarted) {
    r->bodyStarted = 1;
    if (s_TakeEarlyBody(r, now, &r->chunkBuffer) != 0) return;
  }
  if (s_EnsureIO(r) != 0) return;
  int n = s_Read(r, r->io, r->chunkSize);
  if (n < 0) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_READ);
    return;
  }
  if (n > 0) {
    if (r->chunkBuffer.unread + (uint32_t)n > SIMPLEHTTPCLIENT_MEMORY_MAX ||
        s_Append(&r->chunkBuffer, r->io, (uint32_t)n) != 0) {
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
      return;
    }
    s_Activity(r, now);
  }
  Buffer* cb = &r->chunkBuffer;
  for (;;) {
    if (r->chunkPhase == 0) {
      std::string_view rest((const char*)Buffer_GetReadPtr(cb), cb->unread);
      size_t end = rest.find("\r\n");
      if (end == std::string_view::npos) break;
      uint64_t size = 0;
      if (s_ParseChunkSize(rest.substr(0, end), &size) != 0) {
        s_Fail(r, SIMPLEHTTPCLIENT_ERR_HEADER);
        return;
      }
      Buffer_ForwardRead(cb, (uint32_t)end + 2);
      if (size == 0) {  // the last chunk; trailers are not read
        s_EndBody(r);
        return;
      }
      r->chunkPhase = 1;
      r->chunkLength = size;
      r->chunkReceived = 0;
    } else if (r->chunkPhase == 1) {
      uint64_t left = r->chunkLength - r->chunkReceived;
      uint32_t take = cb->unread < left ? cb->unread : (uint32_t)left;
      if (take == 0) break;
      if (s_Deliver(r, Buffer_GetReadPtr(cb), take, now) != 0) return;
      Buffer_ForwardRead(cb, take);
      r->chunkReceived += take;
      if (r->chunkReceived == r->chunkLength) r->chunkPhase = 2;
    } else {
      if (cb->unread < 2) break;
      Buffer_ForwardRead(cb, 2);
      r->chunkPhase = 0;
    }
  }
  s_Compact(cb);
  if (n == 0 && s_PeerClosed(r)) s_Fail(r, SIMPLEHTTPCLIENT_ERR_READ);  // closed inside the chunked body
}

void s_CheckFile(SimpleHTTPClient* r) {
  static const uint8_t zero[16] = {0};
  if (r->direction == 0 && r->localPath != nullptr && r->localPath[0] != '\0' &&
      memcmp(r->expectedMD5, zero, sizeof(zero)) != 0) {
    if (MD5_ValidateFile(r->localPath, r->expectedMD5) != 1) {
      OLOG_ERR(TAG, "SimpleHTTPClient: Failed to validate file integrity for %s", r->localPath);
      s_Fail(r, SIMPLEHTTPCLIENT_ERR_SAVE);
      return;
    }
  }
  r->state = SIMPLEHTTPCLIENT_STATE_DONE;
}

void s_AuthRetry(SimpleHTTPClient* r) {
  Buffer uri;
  if (Buffer_Allocate(&uri, 64, 1) != 0 || Buffer_Addsprintf(&uri, "/%s%s%s", s_Path(r), s_QueryMark(r), s_Query(r)) < 0) {
    Buffer_Free(&uri);
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
    return;
  }
  const char* uriText = (const char*)uri.data;
  const char* challenge = SimpleHTTPClient_GetHeader(r, "www-authenticate");
  bool digest = challenge != nullptr &&
                (r->authType == SIMPLEHTTP_AUTH_DIGEST ||
                 (r->authType == SIMPLEHTTP_AUTH_AUTO && (strstr(challenge, "Digest") || strstr(challenge, "digest"))));
  char value[SIMPLEHTTPCLIENT_AUTH_SIZE];
  // Digest asked for and no challenge to answer: failing beats sending the
  // password as Basic to a server that never offered Digest.
  int rc = r->authType == SIMPLEHTTP_AUTH_DIGEST && !digest ? -1
           : digest ? SimpleHTTPAuth_BuildDigest(r->username, r->password, "GET", uriText, challenge, 1, value,
                                               sizeof(value))
                    : SimpleHTTPAuth_BuildBasic(r->username, r->password, value, sizeof(value));
  if (rc != 0) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to build auth header (%i)", rc);
    Buffer_Free(&uri);
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_HEADER);
    return;
  }
  s_DisposeTransport(r);
  if (s_MakeTransport(r) != 0) {
    Memory_SetZero(value, sizeof(value));
    Buffer_Free(&uri);
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_CONNECT);
    return;
  }
  Buffer_Reset(&r->request);
  Buffer_Reset(&r->response);
  Buffer_Reset(&r->chunkBuffer);
  s_ClearResponseHeaders(r);
  r->bodyCount = 0;
  r->chunked = 0;
  r->bodyStarted = 0;
  r->chunkPhase = 0;
  r->chunkLength = r->chunkReceived = 0;
  r->contentLength = -1;
  r->toClose = 0;
  r->version[0] = r->reason[0] = '\0';
  r->status = 0;
  r->error = 0;
  r->retried = 1;
  // The extra headers of the first request go out again with the credentials.
  int n = Buffer_Addsprintf(&r->request, "GET %s HTTP/1.1\r\nHost: %s\r\n%sAuthorization: %s\r\n\r\n", uriText,
                            r->url.host, r->extraHeaders != nullptr ? r->extraHeaders : "", value);
  Memory_SetZero(value, sizeof(value));
  Buffer_Free(&uri);
  if (n < 0) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_MEMORY);
    return;
  }
  r->state = SIMPLEHTTPCLIENT_STATE_PREPARED;
}

// A body cut off by a failure has no NUL after it yet; the callback reads it as text.
void s_TerminateResponse(SimpleHTTPClient* r) {
  Buffer* b = &r->response;
  if (b->data == nullptr) return;
  if (b->length < b->capacity) {
    b->data[b->length] = '\0';
    return;
  }
  if (s_Append(b, "", 1) == 0) {
    Buffer_ReverseWrite(b, 1);
  } else if (b->length > 0) {
    Buffer_ReverseWrite(b, 1);  // no room to grow: the last byte gives way
    b->data[b->length] = '\0';
  }
}

void s_Finish(SimpleHTTPClient* r, int event) {
  if (event == SIMPLEHTTPCLIENT_EVENT_FAILED && !r->quiet)
    OLOG_ERR(TAG, "SimpleHTTPClient: Error occurred: %i (%s)", r->error, SimpleHTTPClient_GetErrorString(r));
  s_TerminateResponse(r);
  r->state = SIMPLEHTTPCLIENT_STATE_FINISHED;
  if (r->done != nullptr) r->done(r->user, event, r);
  s_Free(r);
}

// --- Building requests --------------------------------------------------------

// Copies the fields every start function takes.
void s_TakeCommon(SimpleHTTPClient* r, const SimpleHTTPClient_Config* c, bool applyDefault) {
  r->timeout = applyDefault ? s_Timeout(c->timeout) : c->timeout;
  r->quiet = c->quiet;
  r->done = c->done;
  r->user = c->user;
}

void s_TakeStreaming(SimpleHTTPClient* r, const SimpleHTTPClient_Config* c) {
  r->data = c->data;
  r->upload = c->upload;
  r->chunkSize = c->chunkSize != 0 ? c->chunkSize : SIMPLEHTTPCLIENT_DEFAULT_CHUNK;
}

int s_Start(SimpleHTTPClient* r, SimpleHTTPClient** out) {
  if (out != nullptr) *out = r;
  return 0;
}

int s_StartFileBody(const char* url, const char* path, uint64_t timeout, SimpleHTTPClient_DoneCallback done,
                    void* user, const SimpleHTTPClient_Config* config, const char* method, const char* label,
                    int initiateError) {
  if (url == nullptr || s_HasLineBreak(url) || (config != nullptr && !s_ConfigSafe(config))) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Refused a %s request with CR or LF in its URL or headers", label);
    return initiateError;
  }
  SimpleHTTPClient* r = SimpleHTTPClient_Initiate(1, url);
  if (r == nullptr) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to initiate %s request for URL: %s", label, s_LogUrl(url));
    return initiateError;
  }
  r->timeout = s_Timeout(timeout);
  r->done = done;
  r->user = user;
  r->chunkSize = SIMPLEHTTPCLIENT_DEFAULT_CHUNK;
  if (config != nullptr) r->quiet = config->quiet;
  r->sendsFile = 1;
  long size = 0;
  if (path == nullptr || File_Open(&r->file, path, "rb") != 0) {
    r->file = nullptr;
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to open file (%i): %s", errno, path != nullptr ? path : "");
    r->pendingError = SIMPLEHTTPCLIENT_ERR_READ;
  } else {
    size = File_GetSize(r->file);
    if (size < 0) size = 0;
  }
  r->localPath = path != nullptr ? strdup_(path) : nullptr;
  r->uploadLength = (uint64_t)size;
  bool ok = Buffer_Addsprintf(&r->request, "%s /%s%s%s HTTP/1.1\r\nHost: %s\r\nContent-Length: %lu\r\n", method,
                              s_Path(r), s_QueryMark(r), s_Query(r), r->url.host, (unsigned long)size) >= 0 &&
            (config == nullptr || s_HeaderLines(config, &r->request) == 0) && Buffer_AddBuffer(&r->request, "\r\n", 2) == 0;
  if (!ok || (path != nullptr && r->localPath == nullptr)) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to create request buffer for %s request", label);
    s_Free(r);
    return -2;
  }
  return 0;
}

}  // namespace

// --- Public -------------------------------------------------------------------

int SimpleHTTPClient_Config_AddHeader(SimpleHTTPClient_Config* config, const char* name, const char* value) {
  if (config == nullptr || name == nullptr || name[0] == '\0' || s_HasLineBreak(name) || s_HasLineBreak(value))
    return -3;
  for (SimpleHTTPHeader& h : config->headers) {
    if (h.name != nullptr) continue;
    h.name = strdup_(name);
    h.value = strdup_(value != nullptr ? value : "");
    if (h.name == nullptr || h.value == nullptr) {
      WAllocator_Free(h.name);
      WAllocator_Free(h.value);
      h.name = h.value = nullptr;
      return -1;
    }
    return 0;
  }
  return -2;
}

SimpleHTTPClient* SimpleHTTPClient_Initiate(uint8_t direction, const char* url) {
  SimpleHTTPClient* r = (SimpleHTTPClient*)WAllocator_Calloc(sizeof(SimpleHTTPClient));
  if (r == nullptr) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to allocate memory for client");
    return nullptr;
  }
  int rc = yuarel_init(&r->url, url);
  if (rc == 0 && (r->url.host == nullptr || r->url.host[0] == '\0')) rc = -4;
  if (rc != 0) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to initialize URL (%i): \"%s\"", rc, s_LogUrl(url));
    s_Free(r);
    return nullptr;
  }
  r->direction = direction;
  r->lastActivity = SystemMonotonicMS(nullptr);
  r->timeout = SIMPLEHTTPCLIENT_DEFAULT_TIMEOUT;
  r->contentLength = -1;
  r->chunkSize = SIMPLEHTTPCLIENT_DEFAULT_CHUNK;
  rc = s_MakeTransport(r);
  if (rc != 0) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to initialize transport(%i): %s, port: %u", rc, r->url.host,
             (unsigned)r->url.port);
    s_Free(r);
    return nullptr;
  }
  if (Buffer_Allocate(&r->request, 32, 1) != 0 || Buffer_Allocate(&r->response, 32, 1) != 0 ||
      Buffer_Allocate(&r->chunkBuffer, 256, 1) != 0 ||
      (r->task = StateMachineWorker_CreateTask(r, SimpleHTTPClient_TaskFunc, "SimpleHTTPClient", url)) == nullptr) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to allocate memory for client");
    s_Free(r);
    return nullptr;
  }
  r->state = SIMPLEHTTPCLIENT_STATE_NEW;
  return r;
}

int SimpleHTTPClient_GETEx(SimpleHTTPClient_Config* config, SimpleHTTPClient** request) {
  if (request != nullptr) *request = nullptr;
  if (config == nullptr) return -1;
  if (!s_ConfigSafe(config)) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Refused a GET request with CR or LF in its URL or headers");
    s_FreeConfigHeaders(config);
    return -1;
  }
  SimpleHTTPClient* r = SimpleHTTPClient_Initiate(0, config->url);
  if (r == nullptr) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to initiate GET request for URL: %s", s_LogUrl(config->url));
    s_FreeConfigHeaders(config);
    return -1;
  }
  s_TakeCommon(r, config, true);
  s_TakeStreaming(r, config);
  bool ok = true;
  if (config->authType != SIMPLEHTTP_AUTH_NONE && config->username[0] != '\0') {
    r->authType = config->authType;
    r->username = strdup_(config->username);
    r->password = strdup_(config->password);
    ok = r->username != nullptr && r->password != nullptr;
  }
  Buffer lines;
  ok = ok && Buffer_Allocate(&lines, 32, 1) == 0;
  if (ok) {
    ok = s_HeaderLines(config, &lines) == 0 && Buffer_AddUInt8(&lines, 0) == 0;
    if (ok) r->extraHeaders = strdup_((const char*)lines.data);
    ok = ok && r->extraHeaders != nullptr;
    Buffer_Free(&lines);
  }
  ok = ok && Buffer_Addsprintf(&r->request, "GET /%s%s%s HTTP/1.1\r\nHost: %s\r\n%s", s_Path(r), s_QueryMark(r),
                               s_Query(r), r->url.host, r->extraHeaders) >= 0;
  if (ok && r->authType == SIMPLEHTTP_AUTH_BASIC) {
    char value[SIMPLEHTTPCLIENT_AUTH_SIZE];
    ok = SimpleHTTPAuth_BuildBasic(r->username, r->password, value, sizeof(value)) == 0 &&
         Buffer_Addsprintf(&r->request, "Authorization: %s\r\n", value) >= 0;
    Memory_SetZero(value, sizeof(value));
  }
  ok = ok && Buffer_AddBuffer(&r->request, "\r\n", 2) == 0;
  s_FreeConfigHeaders(config);
  if (!ok) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to create request buffer for GET request");
    s_Free(r);
    return -2;
  }
  return s_Start(r, request);
}

int SimpleHTTPClient_GET(SimpleHTTPClient_Config* config) { return SimpleHTTPClient_GETEx(config, nullptr); }

int SimpleHTTPClient_DOWNLOAD(SimpleHTTPClient_Config* config) {
  if (config == nullptr) return -1;
  s_FreeConfigHeaders(config);  // a download sends none
  if (!s_ConfigSafe(config)) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Refused a DOWNLOAD request with CR or LF in its URL");
    return -1;
  }
  SimpleHTTPClient* r = SimpleHTTPClient_Initiate(0, config->url);
  if (r == nullptr) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to initiate DOWNLOAD request for URL: %s", s_LogUrl(config->url));
    return -1;
  }
  s_TakeCommon(r, config, true);
  memcpy(r->expectedMD5, config->expectedMD5, sizeof(r->expectedMD5));
  r->exclusive = config->exclusive;
  bool ok = true;
  if (memchr(config->localPath, '\0', sizeof(config->localPath)) != nullptr && config->localPath[0] != '\0') {
    r->localPath = strdup_(config->localPath);
    ok = r->localPath != nullptr;
  }
  ok = ok && Buffer_Addsprintf(&r->request, "GET /%s%s%s HTTP/1.1\r\nHost: %s\r\n\r\n", s_Path(r), s_QueryMark(r),
                               s_Query(r), r->url.host) >= 0;
  if (!ok) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to create request buffer for DOWNLOAD request");
    s_Free(r);
    return -2;
  }
  return 0;
}

int SimpleHTTPClient_POST(SimpleHTTPClient_Config* config, const char* text, uint32_t length) {
  if (config == nullptr) return -1;
  if (!s_ConfigSafe(config)) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Refused a POST request with CR or LF in its URL or headers");
    s_FreeConfigHeaders(config);
    return -1;
  }
  SimpleHTTPClient* r = SimpleHTTPClient_Initiate(0, config->url);
  if (r == nullptr) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to initiate POST request for URL: %s", s_LogUrl(config->url));
    s_FreeConfigHeaders(config);
    return -1;
  }
  s_TakeCommon(r, config, true);
  char number[24];
  snprintf(number, sizeof(number), "%u", length);
  if (SimpleHTTPClient_Config_AddHeader(config, "Host", r->url.host) != 0 ||
      SimpleHTTPClient_Config_AddHeader(config, "Content-Length", number) != 0 ||
      Buffer_Addsprintf(&r->request, "POST /%s%s%s HTTP/1.1\r\n", s_Path(r), s_QueryMark(r), s_Query(r)) < 0 ||
      s_HeaderLines(config, &r->request) != 0 || Buffer_AddBuffer(&r->request, "\r\n", 2) != 0) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to add header to request buffer for POST request");
    s_FreeConfigHeaders(config);
    s_Free(r);
    return -2;
  }
  s_FreeConfigHeaders(config);
  if (length > 0 && (text == nullptr || s_Append(&r->request, text, length) != 0)) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to add body to request buffer for POST request > %i", (int)length);
    s_Free(r);
    return -3;
  }
  return 0;
}

int SimpleHTTPClient_STREAM(SimpleHTTPClient_Config* config, const char* method, uint32_t length,
                            SimpleHTTPClient** request) {
  if (request != nullptr) *request = nullptr;
  if (config == nullptr || method == nullptr) return -1;
  if (length > 0 && config->upload == nullptr) {
    s_FreeConfigHeaders(config);
    return -3;
  }
  if (!s_ConfigSafe(config) || s_HasLineBreak(method)) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Refused a %s request with CR or LF in its URL or headers", method);
    s_FreeConfigHeaders(config);
    return -1;
  }
  SimpleHTTPClient* r = SimpleHTTPClient_Initiate(1, config->url);
  if (r == nullptr) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to initiate %s request for URL: %s", method, s_LogUrl(config->url));
    s_FreeConfigHeaders(config);
    return -1;
  }
  s_TakeCommon(r, config, true);
  s_TakeStreaming(r, config);
  r->uploadLength = length;
  bool ok = Buffer_Addsprintf(&r->request, "%s /%s%s%s HTTP/1.1\r\nHost: %s\r\nContent-Length: %u\r\n", method,
                              s_Path(r), s_QueryMark(r), s_Query(r), r->url.host, length) >= 0 &&
            s_HeaderLines(config, &r->request) == 0 && Buffer_AddBuffer(&r->request, "\r\n", 2) == 0;
  s_FreeConfigHeaders(config);
  if (!ok) {
    OLOG_ERR(TAG, "SimpleHTTPClient: Failed to create request buffer for %s request", method);
    s_Free(r);
    return -2;
  }
  return s_Start(r, request);
}

int SimpleHTTPClient_PUTEx(SimpleHTTPClient_Config* config) {
  if (config == nullptr) return -2;
  int rc = s_StartFileBody(config->url, config->localPath, config->timeout, config->done, config->user, config,
                           "PUT", "PUT", -2);
  s_FreeConfigHeaders(config);
  return rc;
}

int SimpleHTTPClient_PUT(const char* url, const char* path, uint64_t timeout, SimpleHTTPClient_DoneCallback done,
                         void* user) {
  return s_StartFileBody(url, path, timeout, done, user, nullptr, "PUT", "UPLOAD", -2);
}

int SimpleHTTPClient_UPLOAD(const char* url, const char* path, uint64_t timeout, SimpleHTTPClient_DoneCallback done,
                            void* user) {
  return s_StartFileBody(url, path, timeout, done, user, nullptr, "POST", "UPLOAD", -1);
}

// The request whose step runs now: an abort from its own callbacks waits for the
// step to end; any other abort frees the record at once.
static SimpleHTTPClient* s_Stepping = nullptr;

static void s_Step(SimpleHTTPClient* r, uint64_t now);

void SimpleHTTPClient_TaskFunc(StateMachineTask* task, uint64_t now) {
  SimpleHTTPClient* r = (SimpleHTTPClient*)task->owner;
  if (r == nullptr) return;
  if (r->aborted) {
    s_Free(r);
    return;
  }
  SimpleHTTPClient* outer = s_Stepping;
  s_Stepping = r;
  s_Step(r, now);  // may free r
  s_Stepping = outer;
}

static void s_Step(SimpleHTTPClient* r, uint64_t now) {
  if (r->state != SIMPLEHTTPCLIENT_STATE_FAILED && r->state != SIMPLEHTTPCLIENT_STATE_FINISHED &&
      now >= r->lastActivity + r->timeout) {
    s_Fail(r, SIMPLEHTTPCLIENT_ERR_TIMEOUT);
  }
  switch (r->state) {
    case SIMPLEHTTPCLIENT_STATE_NEW:
      if (r->pendingError != 0)
        s_Fail(r, r->pendingError);
      else
        r->state = SIMPLEHTTPCLIENT_STATE_PREPARED;
      break;
    case SIMPLEHTTPCLIENT_STATE_PREPARED:
      r->requestLength = r->request.length;
      r->state = SIMPLEHTTPCLIENT_STATE_CONNECTING;
      break;
    case SIMPLEHTTPCLIENT_STATE_CONNECTING:
      s_Connect(r);
      break;
    case SIMPLEHTTPCLIENT_STATE_CONNECTED:
    case SIMPLEHTTPCLIENT_STATE_SENDING:
      s_Send(r, now);
      break;
    case SIMPLEHTTPCLIENT_STATE_HEAD:
      s_ReadHead(r, now);
      break;
    case SIMPLEHTTPCLIENT_STATE_PARSE:
      s_ParseHead(r);
      break;
    case SIMPLEHTTPCLIENT_STATE_OPEN_FILE:
      s_OpenFile(r);
      break;
    case SIMPLEHTTPCLIENT_STATE_BODY:
      s_BodyByLength(r, now);
      break;
    case SIMPLEHTTPCLIENT_STATE_CHUNKED:
      s_Chunked(r, now);
      break;
    case SIMPLEHTTPCLIENT_STATE_CHECK_FILE:
      s_CheckFile(r);
      break;
    case SIMPLEHTTPCLIENT_STATE_AUTH_RETRY:
      s_AuthRetry(r);
      break;
    default:
      break;
  }
  if (r->aborted) {
    s_Free(r);
    return;
  }
  // The final callback runs in the step that reached the end.
  if (r->state == SIMPLEHTTPCLIENT_STATE_DONE) {
    s_Finish(r, SIMPLEHTTPCLIENT_EVENT_DONE);
  } else if (r->state == SIMPLEHTTPCLIENT_STATE_FAILED) {
    s_Finish(r, SIMPLEHTTPCLIENT_EVENT_FAILED);
  }
}

void SimpleHTTPClient_Abort(SimpleHTTPClient* request) {
  if (request == nullptr) return;
  request->aborted = 1;
  request->done = nullptr;
  request->data = nullptr;
  request->upload = nullptr;
  // Outside its own step nothing else holds the record; freed now, an abort at
  // shutdown, when no further step comes, leaks nothing.
  if (request != s_Stepping) s_Free(request);
}

int SimpleHTTPClient_GetCode(const SimpleHTTPClient* request) { return request != nullptr ? request->status : 0; }

const char* SimpleHTTPClient_CodeString(int code) {
  for (const SimpleHTTPClient_ErrorString* e = g_SimpleHTTPClient_ErrorStrings; e->text != nullptr; e++)
    if (e->code == code) return e->text;
  return "Unknown error";
}

const char* SimpleHTTPClient_GetErrorString(const SimpleHTTPClient* request) {
  return SimpleHTTPClient_CodeString(request != nullptr ? request->error : 0);
}

const char* SimpleHTTPClient_GetHeader(const SimpleHTTPClient* request, const char* name) {
  if (request == nullptr || name == nullptr) return nullptr;
  char lower[64];
  size_t n = strlen(name);
  if (n > sizeof(lower) - 1) n = sizeof(lower) - 1;
  for (size_t i = 0; i < n; i++) lower[i] = (char)tolower((unsigned char)name[i]);
  lower[n] = '\0';
  for (uint32_t i = 0; i < request->headerCount; i++)
    if (strcmp(request->headers[i].name, lower) == 0) return request->headers[i].value;
  return nullptr;
}

int SimpleHTTPClient_HTTPStatusValidateCode(int code) {
  if (code < 100) return 0;
  for (const SimpleHTTPClient_ErrorString* e = g_SimpleHTTPClient_ErrorStrings; e->text != nullptr; e++)
    if (e->code == code) return 1;
  return 0;
}

void SimpleHTTPClient_SetTransportFactory(SimpleHTTPClient_TransportFactory factory) { s_Factory = factory; }
