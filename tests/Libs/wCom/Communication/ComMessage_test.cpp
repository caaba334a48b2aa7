// The message record: JSON body form and its zlib streams (checked against
// python3's zlib), the announced-length limits, callbacks, header copies.
#include "wCom/Communication/ComMessage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "TestSupport.h"
#include "WAllocator.h"

namespace {

std::vector<std::string> g_Lines;

void CaptureWrite(OLogSink*, const OLogRecord* record) {
  if (record->text) g_Lines.push_back(record->text);
}

OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

// Allocation watch: the largest block asked for, and an optional size from which
// every allocation fails.
size_t g_LargestAlloc;
size_t g_FailFrom;
size_t g_WindowAllocs;  // blocks of 64 KiB: the deflate state's window, hash chains and pending buffer
void* WatchAlloc(size_t size) {
  if (size > g_LargestAlloc) g_LargestAlloc = size;
  if (size == 65536) g_WindowAllocs++;
  if (g_FailFrom && size >= g_FailFrom) return nullptr;
  return malloc(size);
}
const WAllocatorHooks g_Watch = {WatchAlloc, nullptr, nullptr};

class ComMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JSON_InitializeAllocator();
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Lines.clear();
    ASSERT_EQ(ComMessage_Initialize(&m_, ComMessage_Type_Request, -1), 0);
  }
  void TearDown() override {
    WAllocator_SetHooks(nullptr);
    ComMessage_Dispose(&m_);
    OLog_Shutdown();
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : g_Lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // A body holding the compressed form: zero byte, length big-endian, the stream.
  void SetCompressedBody(uint32_t announced, const std::string& stream) {
    ComMessage_Reset(&m_);
    m_.content = ComMessage_Content_JSON;
    ASSERT_EQ(Buffer_AddUInt8(&m_.body, 0), 0);
    ASSERT_EQ(Buffer_AddUInt32(&m_.body, announced), 0);
    ASSERT_EQ(Buffer_AddBuffer(&m_.body, stream.data(), (uint32_t)stream.size()), 0);
  }
  std::string Body() const { return std::string(reinterpret_cast<char*>(m_.body.data), m_.body.length); }
  ComMessage m_;
};

// {"a":"xxx..."} whose compact text has exactly `length` characters.
json_t* JsonOfLength(size_t length, char fill = 'x') {
  return json_pack("{s:s}", "a", std::string(length - 8, fill).c_str());
}

std::string Dump(const json_t* json) {
  char* text = json_dumps(json, JSON_COMPACT);
  std::string out(text);
  json_malloc_t a;
  json_free_t f;
  json_get_alloc_funcs(&a, &f);
  f(text);
  return out;
}

std::string ZlibCompress(const std::string& text) {
  uLongf n = compressBound(text.size());
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
                      text.size(), 6),
            Z_OK);
  out.resize(n);
  return out;
}

const char kPyInflate[] =
    "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()))";
const char kPyDeflate[] =
    "import sys, zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], 'rb').read(), int(sys.argv[2])))";

TEST_F(ComMessageTest, JsonBodyIsPlainBelow500CharactersAndCompressedFrom500) {
  struct Case {
    size_t length;
    bool compressed;
  } cases[] = {{9, false}, {499, false}, {500, true}, {5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ComMessage_Reset(&m_);
    m_.content = ComMessage_Content_RAW;
    json_t* json = JsonOfLength(c.length);
    ASSERT_EQ(ComMessage_SetJSON(&m_, json), 0);
    EXPECT_EQ(m_.content, (uint32_t)ComMessage_Content_JSON);
    std::string body = Body();
    if (c.compressed) {
      ASSERT_GT(body.size(), 5u);
      EXPECT_EQ(body[0], '\0');
      EXPECT_EQ(body.substr(1, 4), std::string({0, 0, char(c.length >> 8), char(c.length & 0xff)}));
    } else {
      EXPECT_EQ(body, Dump(json) + std::string(1, '\0'));
    }
    json_t* back = ComMessage_ReadJSON(&m_);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(json_equal(back, json));
    EXPECT_EQ(m_.body.unread, 0u);
    json_decref(back);
    json_decref(json);
  }
  ComMessage_Reset(&m_);
  ASSERT_EQ(ComMessage_SetJSON(&m_, nullptr), 0);
  EXPECT_EQ(Body(), std::string("{}\0", 3));
}

TEST_F(ComMessageTest, OurStreamInflatesInPython) {
  ovextest::TempDir dir;
  json_t* json = json_pack("{s:s, s:[i,i,i], s:s}", "cmd", "write", "values", 1, 2, 3, "text",
                           std::string(3000, 'q').append("tail").c_str());
  ASSERT_EQ(ComMessage_SetJSON(&m_, json), 0);
  std::string body = Body();
  ASSERT_EQ(body[0], '\0');
  ovextest::WriteFile("packed.bin", body.substr(5));
  ovextest::ProcessResult py = ovextest::RunProcess({"python3", "-c", kPyInflate, "packed.bin"});
  ASSERT_EQ(py.status, 0);
  std::string text = Dump(json);
  EXPECT_EQ(py.out, text);
  uint32_t announced = (uint8_t)body[1] << 24 | (uint8_t)body[2] << 16 | (uint8_t)body[3] << 8 | (uint8_t)body[4];
  EXPECT_EQ(announced, text.size());
  json_decref(json);
}

// One deflate state serves body after body: each stream is byte for byte what
// zlib makes afresh at level 6 (Python's zlib.compress), and no message after
// the first allocates a compressor again.
TEST_F(ComMessageTest, EveryBodyIsCompressedAsAFreshStreamWouldBe) {
  ovextest::TempDir dir;
  ComMessage_ReleaseCompressor();
  std::vector<json_t*> bodies = {JsonOfLength(500), JsonOfLength(70000), JsonOfLength(600, 'q'),
                                 json_pack("{s:s, s:i}", "name", std::string(900, 'n').c_str(), "n", 7),
                                 JsonOfLength(500)};
  for (size_t i = 0; i < bodies.size(); i++) {
    SCOPED_TRACE(i);
    std::string text = Dump(bodies[i]);
    ovextest::WriteFile("plain.json", text);
    ovextest::ProcessResult py = ovextest::RunProcess({"python3", "-c", kPyDeflate, "plain.json", "6"});
    ASSERT_EQ(py.status, 0);
    ComMessage_Reset(&m_);
    g_WindowAllocs = 0;
    WAllocator_SetHooks(&g_Watch);
    ASSERT_EQ(ComMessage_SetJSON(&m_, bodies[i]), 0);
    WAllocator_SetHooks(nullptr);
    // The state of about 256 KiB is made once, for the first body.
    EXPECT_EQ(g_WindowAllocs, i == 0 ? 4u : 0u);
    EXPECT_EQ(Body().substr(5), py.out);
    json_decref(bodies[i]);
  }
}

TEST_F(ComMessageTest, PythonStreamIsReadBack) {
  ovextest::TempDir dir;
  // An ordinary document, and one as compressible as deflate gets: it must stay
  // within the announced-length limit.
  json_t* ordinary = json_pack("{s:s, s:i, s:b}", "name", std::string(700, 'n').append("!").c_str(), "n", 42,
                               "ok", 1);
  json_t* extreme = JsonOfLength(2000000, ' ');
  for (json_t* json : {ordinary, extreme}) {
    for (const char* level : {"6", "9"}) {
      std::string text = Dump(json);
      ovextest::WriteFile("plain.json", text);
      ovextest::ProcessResult py = ovextest::RunProcess({"python3", "-c", kPyDeflate, "plain.json", level});
      ASSERT_EQ(py.status, 0);
      SetCompressedBody((uint32_t)text.size(), py.out);
      json_t* back = ComMessage_ReadJSON(&m_);
      ASSERT_NE(back, nullptr) << "level " << level << ", " << text.size() << " characters";
      EXPECT_EQ(Dump(back), text);
      json_decref(back);
    }
  }
  json_decref(ordinary);
  json_decref(extreme);
}

TEST_F(ComMessageTest, ReadJsonRefusesBadBodies) {
  const std::string stream = ZlibCompress("{\"a\":1}");
  std::string broken = stream;
  broken[broken.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    uint32_t content;
    std::string body;
    const char* line;
  } cases[] = {
      {"raw content", ComMessage_Content_RAW, std::string("{}\0", 3), "Message content is not JSON!"},
      {"empty", ComMessage_Content_JSON, "", "Failed to read JSON flag from message!"},
      {"short length", ComMessage_Content_JSON, std::string("\0\0\0", 3),
       "Failed to read original JSON size from message!"},
      {"no NUL", ComMessage_Content_JSON, "{\"a\":1}", "Failed to parse JSON (uncompressed) data from message!"},
      {"not JSON", ComMessage_Content_JSON, std::string("{a\0", 3),
       "Failed to parse JSON (uncompressed) data from message!"},
      {"damaged stream", ComMessage_Content_JSON, std::string("\0\0\0\0\x07", 5) + broken,
       "Decompression failed! Code:"},
      {"truncated stream", ComMessage_Content_JSON, std::string("\0\0\0\0\x07", 5) + stream.substr(0, 4),
       "Decompression failed! Code:"},
      {"announced too short", ComMessage_Content_JSON, std::string("\0\0\0\0\x03", 5) + stream,
       "Decompression failed! Code:"},
      {"inflates to no JSON", ComMessage_Content_JSON, std::string("\0\0\0\0\x03", 5) + ZlibCompress("{a:"),
       "Failed to parse JSON (compressed) data from message!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Lines.clear();
    ComMessage_Reset(&m_);
    m_.content = c.content;
    ASSERT_EQ(Buffer_AddBuffer(&m_.body, c.body.data(), (uint32_t)c.body.size()), 0);
    EXPECT_EQ(ComMessage_ReadJSON(&m_), nullptr);
    EXPECT_TRUE(Logged(c.line));
  }
}

TEST_F(ComMessageTest, AnnouncedLengthIsBoundByWhatTheStreamCanHold) {
  const std::string text = "{\"cmd\":\"status\"}";
  const std::string stream = ZlibCompress(text);
  const uint64_t most = 1032ull * stream.size();
  WAllocator_SetHooks(&g_Watch);

  // Just at the limit: allocated, inflated to the real (shorter) text and parsed.
  g_LargestAlloc = 0;
  SetCompressedBody((uint32_t)most, stream);
  json_t* back = ComMessage_ReadJSON(&m_);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Dump(back), text);
  json_decref(back);

  // Just above: refused before anything of that size is allocated.
  g_LargestAlloc = 0;
  g_Lines.clear();
  SetCompressedBody((uint32_t)most + 1, stream);
  EXPECT_EQ(ComMessage_ReadJSON(&m_), nullptr);
  EXPECT_TRUE(Logged("exceeds what"));
  EXPECT_LT(g_LargestAlloc, most);

  // A length whose terminator would wrap to 0 on a 32-bit device, behind enough
  // bytes to pass the ratio test.
  std::string filler(UINT32_MAX / 1032 + 1, 'z');  // 1032 x its size reaches 2^32 - 1
  ComMessage_Dispose(&m_);
  ASSERT_EQ(ComMessage_Initialize(&m_, ComMessage_Type_Request, (int32_t)filler.size() + 5), 0);
  g_LargestAlloc = 0;
  g_Lines.clear();
  SetCompressedBody(UINT32_MAX, filler);
  EXPECT_EQ(ComMessage_ReadJSON(&m_), nullptr);
  EXPECT_TRUE(Logged("leaves no room for its terminator"));
  EXPECT_LT(g_LargestAlloc, filler.size());
}

TEST_F(ComMessageTest, SetJsonFailuresLeaveContentAlone) {
  // A fixed body too small for the plain text.
  ComMessage small;
  ASSERT_EQ(ComMessage_Initialize(&small, ComMessage_Type_Request, 4), 0);
  json_t* json = JsonOfLength(20);
  EXPECT_EQ(ComMessage_SetJSON(&small, json), -2);
  EXPECT_EQ(small.content, (uint32_t)ComMessage_Content_RAW);
  ComMessage_Dispose(&small);
  json_decref(json);

  // No memory for the compressor (made at its first use).
  json = JsonOfLength(4000);
  ComMessage_ReleaseCompressor();
  WAllocator_SetHooks(&g_Watch);
  g_FailFrom = 60000;  // the compressor's window, not the dumped text
  int rc = ComMessage_SetJSON(&m_, json);
  g_FailFrom = 0;
  WAllocator_SetHooks(nullptr);
  EXPECT_EQ(rc, -3);
  EXPECT_EQ(m_.content, (uint32_t)ComMessage_Content_RAW);
  EXPECT_EQ(m_.body.length, 0u);
  json_decref(json);
}

struct CallLog {
  std::vector<std::string> calls;
};
struct Caller {
  const char* name;
  int result;
  CallLog* log;
};
int Record(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now) {
  Caller* c = static_cast<Caller*>(user);
  c->log->calls.push_back(std::string(c->name) + ":" + ComMessage_Event_PRI[event] + ":" +
                          std::to_string(message->type) + ":" + (reply ? "reply" : "none") + ":" +
                          std::to_string(now));
  return c->result;
}

TEST_F(ComMessageTest, CallbacksRunNewestFirstUntilOneAnswers) {
  CallLog log;
  Caller first{"first", 0, &log}, second{"second", 0, &log};
  ASSERT_EQ(ComMessage_SetCallback(&m_, Record, &first), 0);
  ASSERT_EQ(ComMessage_SetCallback(&m_, Record, &second), 0);
  ComMessage reply;
  ComMessage_Clear(&reply);

  EXPECT_EQ(ComMessage_EventCallback(&m_, ComMessage_Event_RESPONSE, &reply, 1234), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"second:RESPONSE:8:reply:1234", "first:RESPONSE:8:reply:1234"}));

  log.calls.clear();
  second.result = 2;
  EXPECT_EQ(ComMessage_EventCallback(&m_, ComMessage_Event_TIMEOUT, nullptr, 5), 2);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"second:TIMEOUT:8:none:5"}));

  // Four slots; a fifth registration is refused and registers nothing.
  Caller third{"third", 0, &log}, fourth{"fourth", 0, &log}, fifth{"fifth", 7, &log};
  ASSERT_EQ(ComMessage_SetCallback(&m_, Record, &third), 0);
  ASSERT_EQ(ComMessage_SetCallback(&m_, Record, &fourth), 0);
  EXPECT_EQ(ComMessage_SetCallback(&m_, Record, &fifth), -1);
  ComMessageCallbackSlot* slot = nullptr;
  EXPECT_EQ(ComMessage_GetCallback(&m_, &fifth, &slot), 1);
  EXPECT_EQ(ComMessage_GetCallback(&m_, &third, &slot), 0);
  EXPECT_EQ(slot, &m_.callbacks[2]);

  // Removing a user frees its slots for the next registration.
  EXPECT_EQ(ComMessage_RemoveCallback(&m_, &second), 0);
  EXPECT_EQ(ComMessage_GetCallback(&m_, &second, &slot), 1);
  ASSERT_EQ(ComMessage_SetCallback(&m_, Record, &fifth), 0);
  slot = nullptr;
  EXPECT_EQ(ComMessage_GetCallback(&m_, &fifth, &slot), 0);
  EXPECT_EQ(slot, &m_.callbacks[1]);
  log.calls.clear();
  EXPECT_EQ(ComMessage_EventCallback(&m_, ComMessage_Event_SENT, nullptr, 0), 7);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"fourth:SENT:8:none:0", "third:SENT:8:none:0",
                                                  "fifth:SENT:8:none:0"}));
}

// Every field of a source message set to a distinct non-zero value.
void FillAll(ComMessage* m) {
  m->type = ComMessage_Type_Response;
  m->state = ComMessage_State_WAITING;
  m->proto = ComMessage_ProtoType_MODBUS;
  m->content = ComMessage_Content_STRING;
  ComValue_SetUInt16(&m->id, 7);
  ComValue_SetUInt32(&m->src, 1);
  ComValue_SetUInt32(&m->dst, 2);
  ComValue_SetUInt64(&m->sequence, 3);
  ComValue_SetUInt8(&m->network, 4);
  ComValue_SetString(&m->function, "Core", false);
  ComValue_SetString(&m->channel, "OLog", false);
  ComValue_SetString(&m->method, "read", false);
  ComValue_SetUInt16(&m->segment.id, 9);
  m->segment.size = 1000;
  m->segment.address = 200;
  m->timeout = 5000;
  m->time = 6000;
  m->callbacks[0] = {m, Record};
  m->highSpeed = 1;
  m->retries = 3;
  m->retry = 2;
  m->nextResend = 7000;
  m->hops = 5;
  m->cryptography = {1, 1, 1, 1, 1, 1, 1};
  memset(m->signer, 0xab, sizeof(m->signer));
}

TEST_F(ComMessageTest, SetCopiesTheHeaderOnlyAndCopyAllWrittenBodyBytes) {
  ComMessage from;
  ASSERT_EQ(ComMessage_Initialize(&from, ComMessage_Type_NONE, -1), 0);
  FillAll(&from);
  ASSERT_EQ(Buffer_AddBuffer(&from.body, "abcdef", 6), 0);
  uint8_t skipped[2];
  Buffer_ReadBuffer(&from.body, skipped, 2);

  using Same = std::function<bool(const ComMessage&, const ComMessage&)>;
  auto value = [](ComValue ComMessage::*field) {
    return [field](const ComMessage& a, const ComMessage& b) {
      return ComValue_Compare(&(a.*field), &(b.*field)) == 0;
    };
  };
  struct Field {
    const char* name;
    bool copied;
    Same same;
  } fields[] = {
      {"type", true, [](auto& a, auto& b) { return a.type == b.type; }},
      {"state", false, [](auto& a, auto& b) { return a.state == b.state; }},
      {"proto", true, [](auto& a, auto& b) { return a.proto == b.proto; }},
      {"content", true, [](auto& a, auto& b) { return a.content == b.content; }},
      {"id", true, value(&ComMessage::id)},
      {"src", true, value(&ComMessage::src)},
      {"dst", true, value(&ComMessage::dst)},
      {"sequence", true, value(&ComMessage::sequence)},
      {"network", true, value(&ComMessage::network)},
      {"function", true, value(&ComMessage::function)},
      {"channel", true, value(&ComMessage::channel)},
      {"method", true, value(&ComMessage::method)},
      {"segment.id", true, [](auto& a, auto& b) { return ComValue_Compare(&a.segment.id, &b.segment.id) == 0; }},
      {"segment.size", true, [](auto& a, auto& b) { return a.segment.size == b.segment.size; }},
      {"segment.address", true, [](auto& a, auto& b) { return a.segment.address == b.segment.address; }},
      {"timeout", false, [](auto& a, auto& b) { return a.timeout == b.timeout; }},
      {"time", false, [](auto& a, auto& b) { return a.time == b.time; }},
      {"callbacks", false, [](auto& a, auto& b) { return a.callbacks[0].callback == b.callbacks[0].callback; }},
      {"highSpeed", true, [](auto& a, auto& b) { return a.highSpeed == b.highSpeed; }},
      {"retries", false, [](auto& a, auto& b) { return a.retries == b.retries; }},
      {"retry", true, [](auto& a, auto& b) { return a.retry == b.retry; }},
      {"nextResend", false, [](auto& a, auto& b) { return a.nextResend == b.nextResend; }},
      {"hops", true, [](auto& a, auto& b) { return a.hops == b.hops; }},
      {"cryptography", true,
       [](auto& a, auto& b) { return memcmp(&a.cryptography, &b.cryptography, sizeof(a.cryptography)) == 0; }},
      {"signer", true, [](auto& a, auto& b) { return memcmp(a.signer, b.signer, 16) == 0; }},
  };

  using Op = int (*)(ComMessage*, const ComMessage*);
  Op set = [](ComMessage* to, const ComMessage* f) { ComMessage_Set(to, f); return 0; };
  struct Operation {
    const char* name;
    Op op;
    bool body;
  } operations[] = {{"Set", set, false}, {"Copy", ComMessage_Copy, true}, {"Clone", ComMessage_Clone, true}};
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    ComMessage to, blank;
    ASSERT_EQ(ComMessage_Initialize(&to, ComMessage_Type_NONE, -1), 0);
    ASSERT_EQ(Buffer_AddBuffer(&to.body, "old", 3), 0);
    ComMessage_Clear(&blank);
    EXPECT_EQ(operation.op(&to, &from), 0);
    for (const Field& field : fields) {
      EXPECT_TRUE(field.same(to, field.copied ? from : blank)) << field.name;
    }
    std::string body(reinterpret_cast<char*>(to.body.data), to.body.length);
    EXPECT_EQ(body, operation.body ? "abcdef" : "old");
    if (operation.body) {
      EXPECT_EQ(to.body.unread, 6u);
    }
    ComMessage_Dispose(&to);
  }

  // A fixed destination too small for the body: the append's result.
  ComMessage small;
  ASSERT_EQ(ComMessage_Initialize(&small, ComMessage_Type_NONE, 4), 0);
  EXPECT_EQ(ComMessage_Copy(&small, &from), -1);
  ComMessage_Dispose(&small);
  ComMessage_Dispose(&from);
}

TEST_F(ComMessageTest, SetMethodString) {
  struct Case {
    std::string text;
    int result;
    std::string method;
  } cases[] = {
      {"read", 0, "STRING(read)"},
      {std::string(128, 'm'), 0, "STRING(" + std::string(128, 'm') + ")"},
      {std::string(129, 'm'), -1, "STRING(before)"},
      {"", 0, "NONE()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    ASSERT_EQ(ComMessage_SetMethodString(&m_, "before"), 0);
    EXPECT_EQ(ComMessage_SetMethodString(&m_, c.text.c_str()), c.result);
    EXPECT_EQ(ComValue_ToString(&m_.method), c.method);
  }
}

TEST_F(ComMessageTest, InitializeBodiesAndAllocationFailures) {
  ComMessage m;
  ASSERT_EQ(ComMessage_Initialize(&m, ComMessage_Type_UnAck, 0), 0);
  EXPECT_EQ(m.type, (uint32_t)ComMessage_Type_UnAck);
  EXPECT_EQ(m.body.data, nullptr);
  ASSERT_EQ(ComMessage_Alloc(&m, 10), 0);
  EXPECT_EQ(m.body.capacity, 10u);
  EXPECT_FALSE(m.body.growable);
  ASSERT_EQ(ComMessage_Alloc(&m, 20), 0);  // replaces the owned body (the leak check sees the first)
  ComMessage_Dispose(&m);
  ASSERT_EQ(ComMessage_Initialize(&m, ComMessage_Type_UnAck, -5), 0);
  EXPECT_EQ(m.body.capacity, 64u);
  EXPECT_TRUE(m.body.growable);
  ComMessage_Dispose(&m);

  WAllocator_SetHooks(&g_Watch);
  g_FailFrom = 100000;
  EXPECT_EQ(ComMessage_Initialize(&m, ComMessage_Type_UnAck, 100000), -1);
  ComMessage* p = &m;
  EXPECT_EQ(ComMessage_InitializePtr(ComMessage_Type_UnAck, 100000, &p), -2);
  EXPECT_EQ(p, nullptr);
  g_FailFrom = 1;
  EXPECT_EQ(ComMessage_InitializePtr(ComMessage_Type_UnAck, 0, &p), -1);
  g_FailFrom = 0;
  WAllocator_SetHooks(nullptr);
  ASSERT_EQ(ComMessage_InitializePtr(ComMessage_Type_UnAck, -1, &p), 0);
  ComMessage_DisposePtr(&p);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ComMessageTest, HeaderCrcChainsTheTextFormsFromTheResendCount) {
  ComMessage m;
  ComMessage_Clear(&m);
  FillAll(&m);
  std::string texts;
  for (const ComValue* v : {&m.id, &m.src, &m.dst, &m.network, &m.function, &m.channel, &m.method})
    texts += std::string(ComValue_ToString(v)) + '\0';
  uLong expected = ::crc32((uLong)(~(uint32_t)m.retry), reinterpret_cast<const Bytef*>(texts.data()),
                           (uInt)texts.size());
  EXPECT_EQ(ComMessage_GetHeaderCRC(&m), (uint32_t)expected);
}

TEST_F(ComMessageTest, PrintNamesUnknownCodesSafely) {
  ComMessage m;
  ComMessage_Clear(&m);
  m.type = 200;
  m.state = ComMessage_State_RECEIVED;
  m.cryptography.AES_Required = 1;
  testing::internal::CaptureStdout();
  ComMessage_Print("title", &m);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("type: UNKNOWN (200)"), std::string::npos);
  EXPECT_NE(out.find("state: RECEIVED"), std::string::npos);
  EXPECT_NE(out.find("cryptography.AES_Required: 1"), std::string::npos);
}

// The header values are a peer's text: a line break or an escape in them must
// not end a printed line, start a forged one or reach a terminal.
TEST_F(ComMessageTest, PrintReplacesControlCharactersOfThePeersValues) {
  ComMessage m;
  ComMessage_Clear(&m);
  ASSERT_EQ(ComValue_SetString(&m.method, "run\n  type: Forged (1)\x1b[2J", false), 0);
  ASSERT_EQ(ComValue_SetString(&m.channel, "a\rb\x7f", false), 0);
  const uint8_t raw[3] = {0x0a, 0x1b, 0x41};
  ASSERT_EQ(ComValue_SetBuffer(&m.function, raw, sizeof raw), 0);
  testing::internal::CaptureStdout();
  ComMessage_Print("title", &m);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  method: STRING(run?  type: Forged (1)?[2J)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  channel: STRING(a?b?)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  function: BUFFER(0a1b41)\n"), std::string::npos) << out;
  for (char c : out) EXPECT_TRUE(c == '\n' || ((unsigned char)c >= 0x20 && c != 0x7f)) << (int)c;
  EXPECT_EQ(out.find("\n  type: Forged"), std::string::npos);
}

}  // namespace
