// The message record: life cycle, header copies, callbacks and the JSON body
// form with its zlib compression. The record owns no heap memory but its body.
#include "wCom/Communication/ComMessage.h"

#include <zlib.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "crc.h"

static const char* const TAG = "ComMessage";

// Deflate's largest expansion: a 258-byte match costs at least two bits (length
// and distance code), so one compressed byte yields at most 1032 bytes; an
// announced length beyond that cannot be what the peer compressed.
static constexpr uint64_t s_InflateMaxRatio = 1032;

// zlib allocates through the program's allocator like everything else.
static voidpf s_ZAlloc(voidpf opaque, uInt items, uInt size) {
  (void)opaque;
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return WAllocator_Alloc((size_t)items * size);
}

static void s_ZFree(voidpf opaque, voidpf address) {
  (void)opaque;
  WAllocator_Free(address);
}

static void s_ZStreamInit(z_stream* zs) {
  memset(zs, 0, sizeof(*zs));
  zs->zalloc = s_ZAlloc;
  zs->zfree = s_ZFree;
  zs->opaque = Z_NULL;
}

void ComMessage_Clear(ComMessage* message) { memset(message, 0, sizeof(*message)); }

int ComMessage_Initialize(ComMessage* message, uint32_t type, int32_t bodySize) {
  ComMessage_Clear(message);
  message->type = type;
  message->highSpeed = 0;
  if (bodySize > 0) {
    if (Buffer_Allocate(&message->body, (uint32_t)bodySize, 0) != 0) return -1;
  } else if (bodySize < 0) {
    if (Buffer_Allocate(&message->body, 64, 1) != 0) return -1;
  }
  return 0;
}

int ComMessage_InitializePtr(uint32_t type, int32_t bodySize, ComMessage** out) {
  *out = nullptr;
  ComMessage* message = static_cast<ComMessage*>(WAllocator_Alloc(sizeof(ComMessage)));
  if (!message) return -1;
  if (ComMessage_Initialize(message, type, bodySize) != 0) {
    WAllocator_Free(message);
    return -2;
  }
  *out = message;
  return 0;
}

void ComMessage_Dispose(ComMessage* message) { Buffer_Free(&message->body); }

void ComMessage_DisposePtr(ComMessage** message) {
  if (!message || !*message) return;
  ComMessage_Dispose(*message);
  WAllocator_Free(*message);
  *message = nullptr;
}

int ComMessage_Alloc(ComMessage* message, uint32_t size) {
  Buffer_Free(&message->body);  // Buffer_Allocate starts from zero and would drop an owned body
  return Buffer_Allocate(&message->body, size, 0);
}

void ComMessage_Reset(ComMessage* message) { Buffer_Reset(&message->body); }

void ComMessage_Free(ComMessage* message) { Buffer_Free(&message->body); }

void ComMessage_Set(ComMessage* to, const ComMessage* from) {
  if (to == from) return;
  to->highSpeed = from->highSpeed;
  to->type = from->type;
  to->proto = from->proto;
  to->content = from->content;
  to->id = from->id;
  to->src = from->src;
  to->dst = from->dst;
  to->sequence = from->sequence;
  to->network = from->network;
  to->function = from->function;
  to->channel = from->channel;
  to->method = from->method;
  to->segment = from->segment;
  to->hops = from->hops;
  to->retry = from->retry;
  to->cryptography = from->cryptography;
  memcpy(to->signer, from->signer, sizeof(to->signer));
}

int ComMessage_Copy(ComMessage* to, const ComMessage* from) {
  if (to == from) return 0;
  ComMessage_Set(to, from);
  Buffer_Reset(&to->body);
  return Buffer_AddBuffer(&to->body, from->body.data, from->body.length);
}

int ComMessage_Clone(ComMessage* to, const ComMessage* from) { return ComMessage_Copy(to, from); }

int ComMessage_SetMethodString(ComMessage* message, const char* text) {
  if (!text || text[0] == '\0') {
    ComValue_Clear(&message->method);
    return 0;
  }
  if (strlen(text) > 128) return -1;
  ComValue value;
  if (ComValue_SetString(&value, text, 0) != 0) return -1;
  message->method = value;
  return 0;
}

int ComMessage_ReadValue(ComMessage* message, ComValue* value) {
  return Buffer_ReadComValue(&message->body, value);
}

int ComMessage_WriteValue(ComMessage* message, const ComValue* value) {
  return Buffer_AddComValue(&message->body, value);
}

// One deflate state serves every compressed body: made at the first use (about
// 256 KiB) and reset between messages, which gives the very bytes a fresh one
// would, without a large allocation per message.
static z_stream s_Deflate;
static bool s_DeflateReady = false;

// 0 with the state ready for a new stream; -3 no memory; -4 zlib refused.
static int s_DeflateBegin(void) {
  int rc = Z_OK;
  if (s_DeflateReady) {
    rc = deflateReset(&s_Deflate);
  } else {
    s_ZStreamInit(&s_Deflate);
    rc = deflateInit(&s_Deflate, 6);
    if (rc == Z_MEM_ERROR) return -3;
    s_DeflateReady = rc == Z_OK;
  }
  if (rc != Z_OK) {
    OLOG_ERR(TAG, "Compression failed! Code: %i", rc);
    return -4;
  }
  return 0;
}

void ComMessage_ReleaseCompressor(void) {
  if (s_DeflateReady) deflateEnd(&s_Deflate);
  s_DeflateReady = false;
}

// Appends the compressed form: a zero byte, the text length big-endian, the zlib stream.
static int s_AppendCompressed(ComMessage* message, const char* text, uint32_t length) {
  int rc = s_DeflateBegin();
  if (rc != 0) return rc;
  z_stream* zs = &s_Deflate;
  uLong bound = deflateBound(zs, length);
  uint8_t* packed = static_cast<uint8_t*>(WAllocator_Alloc(bound));
  if (!packed) return -3;
  zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  zs->avail_in = length;
  zs->next_out = packed;
  zs->avail_out = (uInt)bound;
  rc = deflate(zs, Z_FINISH);
  uint32_t packedLength = (uint32_t)zs->total_out;
  zs->next_in = Z_NULL;
  zs->next_out = Z_NULL;
  if (rc != Z_STREAM_END) {
    OLOG_ERR(TAG, "Compression failed! Code: %i", rc);
    WAllocator_Free(packed);
    return -4;
  }
  int result = 0;
  if (Buffer_AddUInt8(&message->body, 0) != 0 || Buffer_AddUInt32(&message->body, length) != 0 ||
      Buffer_AddBuffer(&message->body, packed, packedLength) != 0)
    result = -2;
  WAllocator_Free(packed);
  return result;
}

int ComMessage_SetJSON(ComMessage* message, const json_t* json) {
  char* dumped = nullptr;
  const char* text = "{}";
  if (json) {
    dumped = json_dumps(json, JSON_COMPACT);
    if (!dumped) {
      OLOG_ERR(TAG, "Failed to dump JSON data!");
      return -1;
    }
    text = dumped;
  }
  size_t length = strlen(text);
  int result;
  if (length < ComMessage_JSON_COMPRESS_FROM) {
    result = Buffer_AddString(&message->body, text) == 0 ? 0 : -2;
  } else if (length > UINT32_MAX - 1) {
    result = -2;  // the stored length is 32 bits
  } else {
    result = s_AppendCompressed(message, text, (uint32_t)length);
  }
  if (dumped) {
    // json_dumps allocates with jansson's allocator, whichever is set.
    json_malloc_t allocFn;
    json_free_t freeFn;
    json_get_alloc_funcs(&allocFn, &freeFn);
    freeFn(dumped);
  }
  if (result == 0) message->content = ComMessage_Content_JSON;
  return result;
}

static json_t* s_ReadCompressed(ComMessage* message) {
  Buffer* body = &message->body;
  uint32_t length = 0;
  if (Buffer_ReadUInt32(body, &length) != 0) {
    OLOG_ERR(TAG, "Failed to read original JSON size from message!");
    return nullptr;
  }
  uint32_t packedLength = body->unread;
  // Both limits hold before anything is allocated: the length comes from the peer.
  uint64_t most = (uint64_t)packedLength * s_InflateMaxRatio;
  if ((uint64_t)length > most) {
    OLOG_ERR(TAG, "Announced JSON size %" PRIu32 " exceeds what %" PRIu32 " compressed bytes can hold!",
             length, packedLength);
    return nullptr;
  }
  if (length == UINT32_MAX) {  // length + 1 would wrap to 0 where size_t has 32 bits
    OLOG_ERR(TAG, "Announced JSON size %" PRIu32 " leaves no room for its terminator!", length);
    return nullptr;
  }
  char* text = static_cast<char*>(WAllocator_Alloc((size_t)length + 1));
  if (!text) {
    OLOG_ERR(TAG, "Failed to allocate memory for decompression!");
    return nullptr;
  }
  z_stream zs;
  s_ZStreamInit(&zs);
  int rc = inflateInit(&zs);
  uint32_t inflated = 0;
  if (rc == Z_OK) {
    zs.next_in = Buffer_GetReadPtr(body);
    zs.avail_in = packedLength;
    zs.next_out = reinterpret_cast<Bytef*>(text);
    zs.avail_out = length;
    rc = inflate(&zs, Z_FINISH);
    inflated = (uint32_t)zs.total_out;
    inflateEnd(&zs);
    // As uncompress(): a stream that stops short is damaged, one that does not fit is too long.
    if (rc == Z_STREAM_END)
      rc = Z_OK;
    else if (rc == Z_NEED_DICT || ((rc == Z_BUF_ERROR || rc == Z_OK) && zs.avail_out != 0))
      rc = Z_DATA_ERROR;
    else if (rc == Z_OK)
      rc = Z_BUF_ERROR;
  }
  Buffer_ForwardRead(body, packedLength);
  if (rc != Z_OK) {
    OLOG_ERR(TAG, "Decompression failed! Code: %i", rc);
    WAllocator_Free(text);
    return nullptr;
  }
  text[inflated] = '\0';
  json_error_t error;
  json_t* json = json_loads(text, 0, &error);
  WAllocator_Free(text);
  if (!json) OLOG_ERR(TAG, "Failed to parse JSON (compressed) data from message!");
  return json;
}

json_t* ComMessage_ReadJSON(ComMessage* message) {
  if (message->content != ComMessage_Content_JSON) {
    OLOG_ERR(TAG, "Message content is not JSON!");
    return nullptr;
  }
  Buffer* body = &message->body;
  uint8_t flag = 0;
  if (Buffer_ReadUInt8(body, &flag) != 0) {
    OLOG_ERR(TAG, "Failed to read JSON flag from message!");
    return nullptr;
  }
  if (flag == 0) return s_ReadCompressed(message);

  Buffer_ReverseRead(body, 1);
  const uint8_t* start = Buffer_GetReadPtr(body);
  const void* nul = memchr(start, 0, body->unread);
  json_t* json = nullptr;
  if (nul) {
    size_t n = (size_t)(static_cast<const uint8_t*>(nul) - start);
    json_error_t error;
    json = json_loadb(reinterpret_cast<const char*>(start), n, 0, &error);
    if (json) Buffer_ForwardRead(body, (uint32_t)n + 1);
  }
  if (!json) OLOG_ERR(TAG, "Failed to parse JSON (uncompressed) data from message!");
  return json;
}

int ComMessage_SetCallback(ComMessage* message, ComMessageCallback callback, void* user) {
  for (ComMessageCallbackSlot& slot : message->callbacks) {
    if (slot.callback) continue;
    slot.callback = callback;
    slot.user = user;
    return 0;
  }
  return -1;
}

int ComMessage_GetCallback(ComMessage* message, void* user, ComMessageCallbackSlot** slot) {
  for (ComMessageCallbackSlot& candidate : message->callbacks) {
    if (candidate.callback && candidate.user == user) {
      if (slot) *slot = &candidate;
      return 0;
    }
  }
  return 1;
}

int ComMessage_RemoveCallback(ComMessage* message, void* user) {
  for (ComMessageCallbackSlot& slot : message->callbacks) {
    if (slot.callback && slot.user == user) {
      slot.callback = nullptr;
      slot.user = nullptr;
    }
  }
  return 0;
}

int ComMessage_EventCallback(ComMessage* message, uint32_t event, ComMessage* reply, uint64_t now) {
  // Slots are filled from the first, so walking down runs the newest first.
  for (int i = ComMessage_CALLBACK_SLOTS - 1; i >= 0; i--) {
    ComMessageCallbackSlot slot = message->callbacks[i];
    if (!slot.callback) continue;
    int result = slot.callback(slot.user, event, message, reply, now);
    if (result != 0) return result;
  }
  return 0;
}

uint32_t ComMessage_GetHeaderCRC(const ComMessage* message) {
  const ComValue* values[] = {&message->id,       &message->src,     &message->dst,   &message->network,
                              &message->function, &message->channel, &message->method};
  uint32_t crc = ~(uint32_t)message->retry;
  for (const ComValue* value : values) {
    const char* text = ComValue_ToString(value);
    crc = crc32(crc, reinterpret_cast<const uint8_t*>(text), strlen(text) + 1);
  }
  return crc;
}

static const char* s_Name(const char* const* table, uint32_t count, uint32_t code) {
  return code < count ? table[code] : "UNKNOWN";
}

static void s_PrintHex(const char* label, const uint8_t* bytes, uint32_t n) {
  printf("  %s: ", label);
  for (uint32_t i = 0; i < n; i++) printf("%02x", bytes[i]);
  printf("\n");
}

void ComMessage_Print(const char* title, const ComMessage* message) {
  printf("%s\n", title ? title : "");
  if (!message) return;
  printf("  type: %s (%" PRIu32 ")\n", s_Name(ComMessage_Type_PRI, ComMessage_Type_COUNT, message->type),
         message->type);
  printf("  state: %s (%" PRIu32 ")\n", s_Name(ComMessage_State_PRI, ComMessage_State_COUNT, message->state),
         message->state);
  printf("  proto: %s (%" PRIu32 ")\n",
         s_Name(ComMessage_ProtoType_PRI, ComMessage_ProtoType_COUNT, message->proto), message->proto);
  printf("  content: %s (%" PRIu32 ")\n",
         s_Name(ComMessage_Content_PRI, ComMessage_Content_COUNT, message->content), message->content);
  const struct {
    const char* label;
    const ComValue* value;
  } values[] = {{"id", &message->id},           {"src", &message->src},
                {"dst", &message->dst},         {"sequence", &message->sequence},
                {"network", &message->network}, {"function", &message->function},
                {"channel", &message->channel}, {"method", &message->method},
                {"segment.id", &message->segment.id}};
  // The values are a peer's: no control character of theirs reaches the output.
  char text[512];  // the longest text form: a DOUBLE of 309 digits
  for (const auto& row : values)
    printf("  %s: %s\n", row.label, ComValue_ToPrintable(row.value, text, sizeof text));
  printf("  segment.size: %" PRIu32 "\n", message->segment.size);
  printf("  segment.address: %" PRIu32 "\n", message->segment.address);
  printf("  time: %" PRIu64 "\n", message->time);
  printf("  highSpeed: %u\n", message->highSpeed);
  printf("  retry: %u\n", message->retry);
  printf("  hops: %u\n", message->hops);
  const ComMessageCryptography& c = message->cryptography;
  printf("  cryptography.RSA_Signed: %u\n", c.RSA_Signed);
  printf("  cryptography.RSA_Validated: %u\n", c.RSA_Validated);
  printf("  cryptography.RSA_Encrypted: %u\n", c.RSA_Encrypted);
  printf("  cryptography.RSA_Decrypted: %u\n", c.RSA_Decrypted);
  printf("  cryptography.AES_Encrypted: %u\n", c.AES_Encrypted);
  printf("  cryptography.AES_Decrypted: %u\n", c.AES_Decrypted);
  printf("  cryptography.AES_Required: %u\n", c.AES_Required);
  const Buffer& body = message->body;
  if (body.data && body.read) s_PrintHex("BODY", body.read, body.unread);
  if (body.data) s_PrintHex("RAW", body.data, body.length);
}
