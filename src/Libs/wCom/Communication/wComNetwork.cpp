// The network layer: header build and parse, and the "UTC" clock message.
// A bad header is reported by its code and the link drops it, unlogged; only
// an implausible "UTC" time is logged (at most once per 10 s).
#include "wCom/Communication/wComNetwork.h"

#include <cstring>

#include "Numeric.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"

static constexpr uint8_t s_Version = 1;
static const char* const TAG = "wComNetwork";

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
static constexpr int64_t s_DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

// The compiler's build date ("Mmm dd yyyy") at midnight UTC, in ms since 1970.
static constexpr uint64_t s_BuildDateMS(const char* date) {
  const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  unsigned m = 1;
  for (unsigned i = 0; i < 12; i++)
    if (months[3 * i] == date[0] && months[3 * i + 1] == date[1] && months[3 * i + 2] == date[2]) m = i + 1;
  unsigned d = (date[4] == ' ' ? 0 : (unsigned)(date[4] - '0')) * 10 + (unsigned)(date[5] - '0');
  int64_t y = (date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 + (date[10] - '0');
  return (uint64_t)s_DaysFromCivil(y, m, d) * 86400000ULL;
}
static_assert(s_DaysFromCivil(2200, 1, 1) * 86400000LL == (int64_t)wComNetwork_UTC_LATEST_MS);

const uint64_t wComNetwork_UTC_EARLIEST_MS = s_BuildDateMS(__DATE__);

enum : uint8_t {
  s_HasId = 1u << 0,
  s_HasSequence = 1u << 1,
  s_HasNetwork = 1u << 2,
  s_HasSrc = 1u << 3,
  s_HasDst = 1u << 4,
  s_HasFunction = 1u << 5,
  s_HasChannel = 1u << 6,
  s_HasMethod = 1u << 7,
};
enum : uint8_t {
  s_FlagSegment = 1u << 0,
  s_FlagHighSpeed = 1u << 1,
  s_FlagCryptography = 1u << 2,
};
enum : uint8_t {
  s_CryptoRSASigned = 1u << 0,
  s_CryptoRSAEncrypted = 1u << 1,
  s_CryptoAESEncrypted = 1u << 2,
};

int wComNetwork_Initialize(wComNetwork* network) {
  memset(network, 0, sizeof(*network));
  network->acceptUTC = 1;
  return 0;
}

int wComNetwork_InitializePtr(wComNetwork** out) {
  *out = nullptr;
  wComNetwork* network = static_cast<wComNetwork*>(WAllocator_Alloc(sizeof(wComNetwork)));
  if (!network) return -1;
  if (wComNetwork_Initialize(network) != 0) {
    WAllocator_Free(network);
    return -2;
  }
  *out = network;
  return 0;
}

void wComNetwork_Dispose(wComNetwork* network) { (void)network; }

void wComNetwork_DisposePtr(wComNetwork** network) {
  if (!network || !*network) return;
  WAllocator_Free(*network);
  *network = nullptr;
}


static bool s_HasCryptography(const ComMessage* m) {
  return m->cryptography.RSA_Signed || m->cryptography.RSA_Encrypted || m->cryptography.AES_Encrypted;
}

int32_t wComNetwork_GetHeaderSize(ComMessage* message) {
  if (!ComValue_IsPresent(&message->sequence)) ComValue_SetUInt64(&message->sequence, 0);
  int32_t size = 7;
  ComValue* values[] = {&message->id,       &message->sequence, &message->network, &message->src,
                        &message->dst,      &message->function, &message->channel, &message->method};
  // Exactly what the build writes: every value in its byte form.
  for (ComValue* v : values)
    if (ComValue_IsPresent(v)) size += (int32_t)ComValue_GetWireSize(v);
  if (ComValue_IsPresent(&message->segment.id)) size += (int32_t)ComValue_GetWireSize(&message->segment.id) + 8;
  if (s_HasCryptography(message)) size += 2;
  return size;
}

int32_t wComNetwork_GetMaxSize(void* self, ComMessage* message) {
  wComNetwork* network = static_cast<wComNetwork*>(self);
  int32_t below = network->hooks.GetMaxSize ? network->hooks.GetMaxSize(network->hooks.lower, message)
                                            : (int32_t)ComMessage_MAX_SIZE;
  int32_t room = below - wComNetwork_GetHeaderSize(message);
  return room < 0 ? 0 : room;
}

int wComNetwork_BuildMessage(wComNetwork* network, ComMessage* to, ComMessage* from) {
  (void)network;
  ComMessage_Set(to, from);
  Buffer* b = &to->body;
  uint8_t presence = s_HasSequence;
  if (ComValue_IsPresent(&from->id)) presence |= s_HasId;
  if (ComValue_IsPresent(&from->network)) presence |= s_HasNetwork;
  if (ComValue_IsPresent(&from->src)) presence |= s_HasSrc;
  if (ComValue_IsPresent(&from->dst)) presence |= s_HasDst;
  if (ComValue_IsPresent(&from->function)) presence |= s_HasFunction;
  if (ComValue_IsPresent(&from->channel)) presence |= s_HasChannel;
  if (ComValue_IsPresent(&from->method)) presence |= s_HasMethod;
  bool segmented = ComValue_IsPresent(&from->segment.id);
  bool crypto = s_HasCryptography(from);
  uint8_t flags = 0;
  if (segmented) flags |= s_FlagSegment;
  if (from->highSpeed) flags |= s_FlagHighSpeed;
  if (crypto) flags |= s_FlagCryptography;
  const uint8_t fixed[7] = {s_Version,          presence,           flags, (uint8_t)(from->hops + 1),
                            (uint8_t)from->type, (uint8_t)from->proto, (uint8_t)from->content};
  if (Buffer_AddBuffer(b, fixed, sizeof(fixed)) != 0) return -15;

  struct {
    uint8_t bit;
    const ComValue* value;
    int code;
  } const fields[] = {
      {s_HasId, &from->id, -1},           {s_HasSequence, &from->sequence, -2}, {s_HasNetwork, &from->network, -3},
      {s_HasSrc, &from->src, -6},         {s_HasDst, &from->dst, -7},           {s_HasFunction, &from->function, -4},
      {s_HasChannel, &from->channel, -5}, {s_HasMethod, &from->method, -8},
  };
  for (const auto& f : fields)
    if ((presence & f.bit) && Buffer_AddComValue(b, f.value) != 0) return f.code;

  if (segmented) {
    if (Buffer_AddComValue(b, &from->segment.id) != 0) return -9;
    if (Buffer_AddUInt32(b, from->segment.address) != 0) return -10;
    if (Buffer_AddUInt32(b, from->segment.size) != 0) return -11;
  }
  if (crypto) {
    uint8_t bits = 0;
    if (from->cryptography.RSA_Signed) bits |= s_CryptoRSASigned;
    if (from->cryptography.RSA_Encrypted) bits |= s_CryptoRSAEncrypted;
    if (from->cryptography.AES_Encrypted) bits |= s_CryptoAESEncrypted;
    if (Buffer_AddUInt8(b, 1) != 0) return -12;
    if (Buffer_AddUInt8(b, bits) != 0) return -13;
  }
  if (Buffer_AddBuffer(b, from->body.data, from->body.length) != 0) {
    ComMessage_Print("wComNetwork: message does not fit the frame", from);
    return -14;
  }
  return 0;
}

int wComNetwork_NextMessage(void* self, ComMessage* message, uint64_t now) {
  wComNetwork* network = static_cast<wComNetwork*>(self);
  if (!network->hooks.NextMessage) return 0;
  uint8_t storage[ComMessage_MAX_SIZE];
  ComMessage next;
  ComMessage_Clear(&next);
  next.type = ComMessage_Type_UnAck;
  Buffer_Set(&next.body, storage, sizeof(storage));
  if (network->hooks.NextMessage(network->hooks.upper, &next, now) != 1) return 0;
  if (wComNetwork_BuildMessage(network, message, &next) != 0) return 0;
  if (network->printLevel >= 4 || (network->printLevel >= 3 && next.type != ComMessage_Type_Service))
    ComMessage_Print("wComNetwork TX", message);
  return 1;
}

static bool s_IsUTCMessage(const ComMessage* m) {
  return m->type == ComMessage_Type_Service && !ComValue_IsPresent(&m->network) && !ComValue_IsPresent(&m->src) &&
         !ComValue_IsPresent(&m->dst) && m->method.type == ComValue_Type_STRING &&
         strcmp(reinterpret_cast<const char*>(m->method.value), "UTC") == 0;
}

static void s_ApplyUTC(wComNetwork* network, ComMessage* message, uint64_t now) {
  if (!network->acceptUTC) return;
  uint8_t version;
  if (Buffer_ReadUInt8(&message->body, &version) != 0) return;
  uint64_t received;
  if (version == 1) {
    double d;
    if (Buffer_ReadDouble(&message->body, &d) != 0) return;
    received = Numeric_DoubleToUInt64(d);
  } else if (version == 2) {
    if (Buffer_ReadUInt64(&message->body, &received) != 0) return;
  } else {
    return;
  }
  if (received < wComNetwork_UTC_EARLIEST_MS || received > wComNetwork_UTC_LATEST_MS) {
    uint32_t skipped = 0;
    // The message names no sender: a "UTC" message carries no src.
    if (LogWindow_Admit(&network->implausibleUTC, now, &skipped))
      OLOG_WRN(TAG, "Ignoring a \"UTC\" time outside the build date to 2200: %llu ms (%u more in the last %u s)",
               (unsigned long long)received, (unsigned)skipped, (unsigned)(LogWindow_MS / 1000));
    return;
  }
  // Unsigned difference, then the two's-complement reading: no signed overflow.
  int64_t offset = (int64_t)(SystemTimeMS(nullptr) - received);
  wComNetworkUTCStats* s = &network->utc;
  if (s->count == 0) {
    s->minOffset = offset;
    s->maxOffset = offset;
  } else {
    if (offset < s->minOffset) s->minOffset = offset;
    if (offset > s->maxOffset) s->maxOffset = offset;
  }
  s->count++;
  s->lastOffset = offset;
  s->lastTime = now;
  SetSystemTimeMS(&received);  // differences below 1000 ms leave the clock alone
}

int wComNetwork_MessageReceived(void* self, ComMessage* message, uint64_t now) {
  wComNetwork* network = static_cast<wComNetwork*>(self);
  Buffer* b = &message->body;
  uint8_t version = 0;
  if (Buffer_ReadUInt8(b, &version) != 0 || version == 0) return 0;
  // Any other version is read as version 1.
  uint8_t presence, flags;
  if (b->unread < 2) return -1;
  Buffer_ReadUInt8(b, &presence);
  Buffer_ReadUInt8(b, &flags);
  if (b->unread < 4) return -2;
  uint8_t hops, type, proto, content;
  Buffer_ReadUInt8(b, &hops);
  Buffer_ReadUInt8(b, &type);
  Buffer_ReadUInt8(b, &proto);
  message->hops = hops;
  message->type = type;
  message->proto = proto;
  Buffer_ReadUInt8(b, &content);
  if (content >= ComMessage_Content_COUNT) return -3;
  message->content = content;
  message->highSpeed = (flags & s_FlagHighSpeed) ? 1 : 0;

  struct {
    uint8_t bit;
    ComValue* value;
    int code;
  } const fields[] = {
      {s_HasId, &message->id, -4},          {s_HasSequence, &message->sequence, -5},
      {s_HasNetwork, &message->network, -6}, {s_HasSrc, &message->src, -7},
      {s_HasDst, &message->dst, -8},        {s_HasFunction, &message->function, -9},
      {s_HasChannel, &message->channel, -10}, {s_HasMethod, &message->method, -11},
  };
  for (const auto& f : fields) {
    if (presence & f.bit) {
      if (Buffer_ReadComValue(b, f.value) != 0) return f.code;
    } else {
      ComValue_Clear(f.value);
    }
  }

  if (flags & s_FlagSegment) {
    if (Buffer_ReadComValue(b, &message->segment.id) != 0) return -12;
    if (Buffer_ReadUInt32(b, &message->segment.address) != 0) return -13;
    if (Buffer_ReadUInt32(b, &message->segment.size) != 0) return -14;
  } else {
    ComValue_Clear(&message->segment.id);
    message->segment.address = 0;
    message->segment.size = 0;
  }

  memset(&message->cryptography, 0, sizeof(message->cryptography));
  memset(message->signer, 0, sizeof(message->signer));
  if (flags & s_FlagCryptography) {
    uint8_t cryptoVersion, bits;
    if (Buffer_ReadUInt8(b, &cryptoVersion) != 0) return -15;
    if (cryptoVersion != 1) return -16;
    if (Buffer_ReadUInt8(b, &bits) != 0) return -17;
    if (bits & 0xF8) return -18;
    message->cryptography.RSA_Signed = (bits & s_CryptoRSASigned) ? 1 : 0;
    message->cryptography.RSA_Encrypted = (bits & s_CryptoRSAEncrypted) ? 1 : 0;
    message->cryptography.AES_Encrypted = (bits & s_CryptoAESEncrypted) ? 1 : 0;
  }

  if (s_IsUTCMessage(message)) {
    s_ApplyUTC(network, message, now);
    return 1;
  }
  message->time = now;
  if (!network->hooks.MessageReceived) return 0;
  return network->hooks.MessageReceived(network->hooks.upper, message, now) == 1 ? 1 : 0;
}

void wComNetwork_TakeUTCStats(wComNetwork* network, wComNetworkUTCStats* out) {
  if (out) *out = network->utc;
  network->utc.count = 0;
}
