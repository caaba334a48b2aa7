// The board stand-in; see BoardSim.h. Its record codecs are its own, from the
// record layouts (board record: version 4, saveTime, count, target, channel in
// 32 bytes; peripheral record: version 3, saveTime, type, channel, direction,
// flag bits 0x02/0x01, name, logInterval, settings block).
#include "BoardSim.h"

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace boardsim {

static void s_Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out.push_back((uint8_t)(v >> (8 * i)));
}

static uint64_t s_Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
  return v;
}

std::vector<uint8_t> Board_Record(const Board* b) {
  std::vector<uint8_t> out;
  out.push_back(4);
  s_Put(out, b->saveTime, 8);
  s_Put(out, b->channels.size(), 2);
  s_Put(out, (uint32_t)b->fwTarget, 4);
  for (size_t i = 0; i < 17; i++) out.push_back(i < b->channelName.size() && i < 16 ? (uint8_t)b->channelName[i] : 0);
  return out;
}

std::vector<uint8_t> Board_ChannelRecord(const Channel& c, bool typeEleven) {
  std::vector<uint8_t> out;
  out.push_back(3);
  s_Put(out, c.saveTime, 8);
  out.push_back(typeEleven ? 11 : c.type);
  out.push_back(c.channel);
  out.push_back(c.direction);
  out.push_back((uint8_t)(((c.flags & 0x40) ? 0x02 : 0) | ((c.flags & 0x80) ? 0x01 : 0)));
  out.insert(out.end(), c.name.begin(), c.name.end());
  out.push_back(0);
  s_Put(out, c.logInterval, 4);
  out.insert(out.end(), c.block.begin(), c.block.end());
  return out;
}

// Parses a peripheral record; false when unreadable.
static bool s_ParseChannel(const uint8_t* p, size_t n, Channel* c) {
  if (n < 14 || (p[0] != 2 && p[0] != 3)) return false;
  c->saveTime = s_Get(p + 1, 8);
  c->type = p[9];
  c->channel = p[10];
  c->direction = p[11];
  c->flags = (uint8_t)(((p[12] & 0x02) ? 0x40 : 0) | ((p[12] & 0x01) ? 0x80 : 0));
  const uint8_t* end = (const uint8_t*)memchr(p + 13, 0, n - 13);
  if (!end) return false;
  c->name.assign((const char*)p + 13, (size_t)(end - (p + 13)));
  if (c->name.size() > 32) c->name.resize(32);
  size_t at = (size_t)(end - p) + 1;
  c->logInterval = 0;
  if (p[0] == 3) {
    if (at + 4 > n) return false;
    c->logInterval = (uint32_t)s_Get(p + at, 4);
    at += 4;
  }
  c->block.assign(p + at, p + n);
  return true;
}

static std::vector<uint8_t> s_DefaultBlock(uint8_t type) {
  switch (type) {
    case 2:
    case 3: {
      std::vector<uint8_t> b = {1, 0};
      b.resize(34, 0);
      return b;
    }
    case 5: {
      // Sensor "None", then the floats 0, 10, 0, 100 and 12 bytes of zero.
      static const uint8_t block[36] = {4, 0, 'N', 'o', 'n', 'e', 0, 0, 0, 0, 0, 0, 0x41, 0x20, 0, 0, 0, 0, 0, 0, 0x42, 0xC8};
      return std::vector<uint8_t>(block, block + sizeof block);
    }
    case 9:
      return {1};
    case 10:
      return {1, 0, 60};
    default:
      return {};
  }
}

static Channel s_Default(uint16_t index, uint64_t wall) {
  struct Row {
    uint8_t type, channel, direction;
    const char* name;
  } rows[] = {{2, 0, 1, "DI1"},     {2, 1, 1, "DI2"},      {3, 0, 2, "DO1"},      {5, 0, 1, "AI1"},
              {10, 0, 1, "INT/RTC"}, {9, 0, 2, "INT/Logo"}, {9, 1, 2, "INT/Knob"}, {4, 1, 2, "INT/A5V_OUT_ENABLE"}};
  Channel c;
  c.saveTime = wall;
  if (index < 8) {
    c.type = rows[index].type;
    c.channel = rows[index].channel;
    c.direction = rows[index].direction;
    c.name = rows[index].name;
  } else {
    c.type = 2;
    c.channel = (uint8_t)index;
    c.direction = 1;
    char name[16];
    snprintf(name, sizeof name, "X%u", (unsigned)index);
    c.name = name;
  }
  c.flags = 0x40 | 0x80;
  c.block = s_DefaultBlock(c.type);
  ComValue_Clear(&c.value);
  switch (c.type) {
    case 2:
    case 3:
    case 4:
      ComValue_SetBool(&c.value, false);
      break;
    case 5:
      ComValue_SetFloat(&c.value, 0.0f, true);
      break;
    case 10:
      ComValue_SetUInt64(&c.value, wall);
      break;
    default:
      break;
  }
  return c;
}

void Board_SetDefaults(Board* b, uint16_t count) {
  b->channels.clear();
  for (uint16_t i = 0; i < count; i++) b->channels.push_back(s_Default(i, b->wall));
  b->saveTime = b->wall;
  b->fwTarget = -1;
  b->channelName = "stable";
}

void Board_SetCount(Board* b, uint16_t count) {
  while (b->channels.size() > count) b->channels.pop_back();
  while (b->channels.size() < count) b->channels.push_back(s_Default((uint16_t)b->channels.size(), b->wall));
  b->saveTime = b->wall;
  Board_SendDevice(b);
}

void Board_SendDevice(Board* b) {
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(b->session, nullptr, ComMessage_Type_Request, "Device", 64, &m) != 0) return;
  std::vector<uint8_t> r = Board_Record(b);
  Buffer_AddBuffer(&m->body, r.data(), (uint32_t)r.size());
  if (wComSession_SendMessage(b->session, m, 5000, 1, nullptr, nullptr) != 0) wComSession_DestroyMessage(b->session, m);
}

void Board_SetInput(Board* b, uint16_t index, const ComValue* value) {
  if (index >= b->channels.size()) return;
  b->channels[index].value = *value;
  b->channels[index].nextSend = 0;
}

const ComValue* Board_GetOutput(const Board* b, uint16_t index) {
  return index < b->channels.size() ? &b->channels[index].value : nullptr;
}

// ---- the stack ----

static int s_Read(void* u, uint8_t* buffer, int maximum) {
  Board* b = (Board*)u;
  ssize_t n = read(b->fd, buffer, (size_t)maximum);
  return n > 0 ? (int)n : (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 0 : (int)n;
}

static int s_Write(void* u, const uint8_t* bytes, int count) {
  Board* b = (Board*)u;
  if (b->faults.silent || b->now < b->silentUntil) return count;  // swallowed
  ssize_t n = b->socket ? send(b->fd, bytes, (size_t)count, MSG_NOSIGNAL) : write(b->fd, bytes, (size_t)count);
  return n > 0 ? (int)n : 0;
}

static void s_Answer(Board* b, ComMessage* request, const std::vector<uint8_t>& body) {
  if (b->faults.dropAnswers) return;
  ComMessage* answer = nullptr;
  if (wComSession_CreateResponseMessage(b->session, (int32_t)body.size() + 8, request, &answer) != 0) return;
  Buffer_AddBuffer(&answer->body, body.data(), (uint32_t)body.size());
  if (wComSession_SendMessage(b->session, answer, 0, 0, nullptr, nullptr) != 0) wComSession_DestroyMessage(b->session, answer);
}

static void s_Device(Board* b, ComMessage* m) {
  uint8_t bytes[32];
  std::vector<uint8_t> body;
  if (Buffer_ReadBuffer(&m->body, bytes, 32) != 32 || bytes[0] != 4) {
    body.push_back((uint8_t)-2);
  } else {
    uint64_t theirs = s_Get(bytes + 1, 8);
    uint16_t count = (uint16_t)s_Get(bytes + 9, 2);
    if (count != b->channels.size()) {
      body.push_back(3);
    } else if (b->saveTime < theirs) {
      b->saveTime = theirs;
      b->fwTarget = (int32_t)s_Get(bytes + 11, 4);
      b->channelName.assign((const char*)bytes + 15, strnlen((const char*)bytes + 15, 16));
      body.push_back(0);
    } else if (b->saveTime == theirs) {
      body.push_back(1);
    } else {
      body.push_back(2);
    }
    if (body[0] == 2 || body[0] == 3) {
      std::vector<uint8_t> r = Board_Record(b);
      body.insert(body.end(), r.begin(), r.end());
    }
  }
  b->log.push_back("Device " + std::to_string((int)(int8_t)body[0]));
  if (m->type == ComMessage_Type_Request) s_Answer(b, m, body);
}

static void s_Peripheral(Board* b, ComMessage* m) {
  uint16_t index = 0;
  if (Buffer_ReadUInt16(&m->body, &index) != 0) return;
  Channel theirs;
  std::vector<uint8_t> body;
  uint8_t* p = Buffer_GetReadPtr(&m->body);
  if (index >= b->channels.size() || !s_ParseChannel(p, m->body.unread, &theirs)) {
    body.push_back((uint8_t)-2);
  } else {
    Channel& mine = b->channels[index];
    if (mine.saveTime < theirs.saveTime) {
      ComValue keep = mine.value;
      mine = theirs;
      mine.value = keep;
      body.push_back(0);
    } else if (mine.saveTime == theirs.saveTime && !b->faults.typeEleven) {
      body.push_back(1);
    } else {
      body.push_back(2);
      std::vector<uint8_t> r = Board_ChannelRecord(mine, b->faults.typeEleven);
      body.insert(body.end(), r.begin(), r.end());
    }
  }
  b->log.push_back("Peripheral " + std::to_string(index) + " " + std::to_string((int)(int8_t)body[0]));
  if (m->type == ComMessage_Type_Request) s_Answer(b, m, body);
}

// ---- the bootloader ----

void Board_SetImage(Board* b, const std::vector<uint8_t>& image) { b->boot.image = image; }

static void s_BootSend(Board* b, const char* method, const std::vector<uint8_t>& body) {
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(b->session, nullptr, ComMessage_Type_UnAck, method, (int32_t)body.size() + 8, &m) != 0) return;
  ComValue_SetString(&m->function, "QLX-BTL", false);
  ComValue_SetString(&m->channel, "BTL", false);
  m->highSpeed = 1;
  Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
  if (wComSession_SendMessage(b->session, m, 0, 0, nullptr, nullptr) != 0) wComSession_DestroyMessage(b->session, m);
}

static void s_BootAck(Board* b, const char* method) {
  if (b->faults.dropAnswers) return;
  if (b->faults.dropAcks > 0 && !strcmp(method, "Programmed")) {
    b->faults.dropAcks--;
    b->log.push_back(std::string(method) + " dropped");
    return;
  }
  s_BootSend(b, method, {});
}

// The image's records and trailer, read the way the board would: false when it holds none.
static bool s_ImageParts(const std::vector<uint8_t>& img, std::vector<std::vector<uint8_t>>* records,
                         std::vector<uint8_t>* trailer, uint32_t* version) {
  if (img.size() < 20) return false;
  size_t end = 20 + (size_t)s_Get(img.data() + 16, 4);
  if (end > img.size() || end < 30) return false;
  size_t at = 24;
  for (int text = 0; text < 3; text++) {
    while (at < end && img[at]) at++;
    at++;
  }
  if (at + 5 > end) return false;
  at++;  // model id
  *version = (uint32_t)s_Get(img.data() + at, 4);
  at += 4;
  while (at < end && img[at]) at++;
  at++;
  if (at + 4 > end) return false;
  uint32_t count = (uint32_t)s_Get(img.data() + at, 4);
  at += 4;
  records->clear();
  for (uint32_t i = 0; i < count; i++) {
    if (at >= end || at + 1 + img[at] > end) return false;
    records->emplace_back(img.begin() + (long)at + 1, img.begin() + (long)at + 1 + img[at]);
    at += 1 + img[at];
  }
  trailer->assign(img.begin() + (long)end - 10, img.begin() + (long)end);
  return true;
}

static void s_Bootloader(Board* b, ComMessage* m, const char* method, uint64_t now) {
  Bootloader& boot = b->boot;
  b->log.push_back(method);
  if (!strcmp(method, "Erase")) {
    boot.mode = 1;
    boot.erased = true;
    boot.verified = false;
    boot.records.clear();
    boot.lastProgress = -1;
    s_BootAck(b, "Erased");
  } else if (!strcmp(method, "Program")) {
    float progress = 0;
    uint8_t n = 0;
    if (!boot.erased || Buffer_ReadFloat(&m->body, &progress) != 0 || Buffer_ReadUInt8(&m->body, &n) != 0 ||
        m->body.unread < n)
      return;
    std::vector<uint8_t> record(Buffer_GetReadPtr(&m->body), Buffer_GetReadPtr(&m->body) + n);
    // A resend of the record it has (its acknowledgement was lost) is not stored twice.
    if (!(progress == boot.lastProgress && !boot.records.empty() && boot.records.back() == record))
      boot.records.push_back(record);
    boot.lastProgress = progress;
    s_BootAck(b, "Programmed");
  } else if (!strcmp(method, "Verify")) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> trailer, got(Buffer_GetReadPtr(&m->body), Buffer_GetReadPtr(&m->body) + m->body.unread);
    uint32_t version = 0;
    if (boot.erased && s_ImageParts(boot.image, &records, &trailer, &version) && got == trailer &&
        records == boot.records) {
      boot.verified = true;
      s_BootAck(b, "Verified");
    } else {
      b->log.push_back("Verify refused");
    }
  } else if (!strcmp(method, "Reboot")) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> trailer;
    uint32_t version = 0;
    if (boot.verified && s_ImageParts(boot.image, &records, &trailer, &version)) {
      boot.mode = 2;
      b->fwVersion = version;
      boot.erased = boot.verified = false;
      boot.restartUntil = now + 1000;
      b->log.push_back("Running " + std::to_string(version));
    }
  }
}

static void s_BootHeartbeat(Board* b) {
  std::vector<uint8_t> body = {1, b->boot.mode, b->boot.modelID};
  std::string name = b->faults.otherModel ? b->boot.modelName + "-B" : b->boot.modelName;
  body.insert(body.end(), name.begin(), name.end());
  body.push_back(0);
  body.push_back(b->boot.hwVersion);
  body.push_back(b->boot.hwBeta);
  s_Put(body, b->fwVersion, 4);
  if (b->boot.mode == 2) {
    s_Put(body, (uint32_t)b->fwTarget, 4);
    body.insert(body.end(), b->channelName.begin(), b->channelName.end());
    body.push_back(0);
  }
  s_BootSend(b, "Heartbeat", body);
}

static int s_Received(void* u, ComMessage* m, uint64_t now) {
  Board* b = (Board*)u;
  if (b->device && ComValue_Compare(&m->src, &b->device->id) == 0) return 1;  // its own frame, echoed
  if (now < b->boot.restartUntil) return 1;
  if (m->method.type == ComValue_Type_STRING) {
    const char* method = (const char*)m->method.value;
    if (!strcmp(method, "Erase") || !strcmp(method, "Program") || !strcmp(method, "Verify") || !strcmp(method, "Reboot")) {
      s_Bootloader(b, m, method, now);
      return 1;
    }
  }
  if (b->boot.mode != 2) return 1;  // no application runs
  if (m->method.type == ComValue_Type_STRING && m->type != ComMessage_Type_Request && m->type != ComMessage_Type_UnAck)
    return 1;  // answers to its own requests need nothing
  if (m->method.type != ComValue_Type_STRING) {
    uint16_t index = 0;
    ComValue v;
    if (Buffer_ReadUInt16(&m->body, &index) != 0 || Buffer_ReadComValue(&m->body, &v) != 0) return 1;
    if (index < b->channels.size()) {
      Channel& c = b->channels[index];
      if (c.direction != 1 && ComValue_Compare(&c.value, &v) != 0) {  // the board produces MRSW values itself
        c.value = v;
        c.nextSend = 0;  // the new state goes back as feedback
      }
      // The clock is set by the controller; its mirror of the board's own reports
      // comes back at every value slot and is told apart as a value sent before.
      if (c.type == 10 && v.type == ComValue_Type_UI64) {
        uint64_t ms = ComValue_ToUInt64(&v);
        bool echo = false;
        for (uint64_t sent : b->rtcSent) echo = echo || sent == ms;
        if (!echo) {
          b->rtcOffset = (int64_t)(ms - b->wall);
          b->log.push_back("RTC set");
        }
      }
    }
    return 1;
  }
  const char* method = (const char*)m->method.value;
  if (!strcmp(method, "Device")) {
    s_Device(b, m);
  } else if (!strcmp(method, "Peripheral")) {
    s_Peripheral(b, m);
  } else if (!strcmp(method, "EraseEEPROM")) {
    b->log.push_back("EraseEEPROM");
    if (b->faults.ignoreErase) return 1;
    b->silentUntil = now + 5000;  // a restart: silent, then its defaults
    b->wipePending = true;
  }
  (void)now;
  return 1;
}

static int s_Up(void* u, ComMessage* m, uint64_t now) { return s_Received(u, m, now); }

// Value frames of the inputs: on change at once, else every 5 s.
static int s_Next(void* u, ComMessage* m, uint64_t now) {
  Board* b = (Board*)u;
  if (b->boot.mode != 2 || now < b->boot.restartUntil) return 0;
  for (size_t i = 0; i < b->channels.size(); i++) {
    Channel& c = b->channels[i];
    // Inputs report their reading, outputs their state (the controller's feedback).
    if (!(c.flags & 0x40) || c.value.type == ComValue_Type_NONE || now < c.nextSend) continue;
    c.nextSend = now + 5000;
    m->type = ComMessage_Type_UnAck;
    m->proto = ComMessage_ProtoType_WCOM;
    m->src = b->device->id;
    Buffer_AddUInt16(&m->body, (uint16_t)i);
    Buffer_AddComValue(&m->body, &c.value);
    if (c.type == 10) {
      b->rtcSent.push_back(ComValue_ToUInt64(&c.value));
      if (b->rtcSent.size() > 16) b->rtcSent.erase(b->rtcSent.begin());
    }
    return 1;
  }
  return 0;
}

void Board_Initialize(Board* b, int fd, bool socket, uint64_t now, uint64_t wall) {
  b->fd = fd;
  b->socket = socket;
  b->now = now;
  b->wall = wall;
  wComLink_Initialize(&b->link, b, nullptr, s_Read, s_Write, nullptr);
  b->link.activityDeadline = now + 6000;
  b->link.nextSend = now;
  wComNetwork_Initialize(&b->network);
  wComTransport_Initialize(&b->transport);
  b->link.hooks.upper = &b->network;
  b->link.hooks.NextMessage = wComNetwork_NextMessage;
  b->link.hooks.MessageReceived = wComNetwork_MessageReceived;
  b->network.hooks.lower = &b->link;
  b->network.hooks.GetMaxSize = wComLink_GetMaxSize;
  b->network.hooks.upper = &b->transport;
  b->network.hooks.NextMessage = wComTransport_NextMessage;
  b->network.hooks.MessageReceived = wComTransport_MessageReceived;
  b->transport.hooks.lower = &b->network;
  b->transport.hooks.GetMaxSize = wComNetwork_GetMaxSize;
  b->transport.hooks.upper = b;
  b->transport.hooks.NextMessage = s_Next;
  b->transport.hooks.MessageReceived = s_Up;
  ComValue none;
  ComValue_Clear(&none);
  wComTransport_CreateDevice(&b->transport, nullptr, &none, &b->device);
  wComDevice_CreateSession(b->device, nullptr, nullptr, nullptr, nullptr, &b->session);
  b->session->handlers.user = b;
  b->session->handlers.MessageReceived = s_Received;
  Board_SetDefaults(b, b->defaultCount);
}

void Board_Dispose(Board* b) {
  if (b->device && b->session) wComDevice_DestroySession(b->device, b->session);
  b->session = nullptr;
  wComTransport_Dispose(&b->transport);
  b->device = nullptr;
}

void Board_Step(Board* b, uint64_t now, uint64_t wall) {
  b->now = now;
  b->wall = wall;
  if (b->wipePending && now >= b->silentUntil) {
    b->wipePending = false;
    Board_SetDefaults(b, b->defaultCount);
  }
  for (Channel& c : b->channels)
    if (c.type == 10) ComValue_SetUInt64(&c.value, (uint64_t)((int64_t)wall + b->rtcOffset));
  bool restarting = now < b->boot.restartUntil;
  // The bootloader's heartbeat: every second in the bootloader, every 5 s beside the application.
  if (!b->faults.silent && now >= b->silentUntil && !restarting && now >= b->boot.nextHeartbeat) {
    b->boot.nextHeartbeat = now + (b->boot.mode == 1 ? 1000 : 5000);
    s_BootHeartbeat(b);
  }
  if (!b->faults.silent && now >= b->silentUntil && !restarting && b->boot.mode == 2 && now >= b->nextHeartbeat) {
    b->nextHeartbeat = now + 1000;
    ComMessage* m = nullptr;
    if (wComSession_CreateMessage(b->session, nullptr, ComMessage_Type_UnAck, "Heartbeat", 0, &m) == 0 &&
        wComSession_SendMessage(b->session, m, 0, 0, nullptr, nullptr) != 0)
      wComSession_DestroyMessage(b->session, m);
  }
  wComLink_Work(&b->link, now);
  wComTransport_Work(&b->transport, now);
}

}  // namespace boardsim
