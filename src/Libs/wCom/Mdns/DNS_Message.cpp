// DNS message codec. The builder never writes past its capacity: a write that
// does not fit sets the sticky overflow flag and every later call fails with -2.
// A record that fails for any other reason is rolled back (position, counts and
// compression table), so a caller may skip it and carry on.
#include "wCom/Mdns/DNS_Message.h"

#include <cstring>
#include <string_view>


namespace {

char s_Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool s_EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (s_Lower(a[i]) != s_Lower(b[i])) return false;
  return true;
}

uint16_t s_Get16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t s_Get32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

int s_Check(const DNS_Builder* b) {
  if (b == nullptr || b->buffer == nullptr) return DNS_ERR_ARGS;
  if (b->overflow) return DNS_ERR_FULL;
  return DNS_OK;
}

int s_Put(DNS_Builder* b, const void* bytes, uint32_t n) {
  if (b->overflow) return DNS_ERR_FULL;
  if (n > b->capacity - b->position) {
    b->overflow = 1;
    return DNS_ERR_FULL;
  }
  memcpy(b->buffer + b->position, bytes, n);
  b->position += n;
  return DNS_OK;
}

int s_Put8(DNS_Builder* b, uint8_t v) { return s_Put(b, &v, 1); }
int s_Put16(DNS_Builder* b, uint16_t v) {
  uint8_t p[2] = {(uint8_t)(v >> 8), (uint8_t)v};
  return s_Put(b, p, 2);
}
int s_Put32(DNS_Builder* b, uint32_t v) {
  uint8_t p[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
  return s_Put(b, p, 4);
}

int s_Begin(DNS_Builder* b, uint8_t* buffer, uint32_t capacity, uint16_t id, uint16_t flags) {
  if (b == nullptr || buffer == nullptr || capacity < DNS_HEADER_SIZE) return DNS_ERR_ARGS;
  b->buffer = buffer;
  b->capacity = capacity;
  b->position = 0;
  b->overflow = 0;
  b->questions = b->answers = b->additionals = 0;
  b->nameCount = 0;
  uint8_t header[DNS_HEADER_SIZE] = {(uint8_t)(id >> 8), (uint8_t)id, (uint8_t)(flags >> 8), (uint8_t)flags};
  return s_Put(b, header, sizeof(header));
}

// What a failing record must undo.
struct Mark {
  uint32_t position;
  uint8_t nameCount;
};

Mark s_Mark(const DNS_Builder* b) { return Mark{b->position, b->nameCount}; }

int s_Undo(DNS_Builder* b, Mark m, int result) {
  if (!b->overflow) {
    b->position = m.position;
    b->nameCount = m.nameCount;
  }
  return result;
}

// Checks every label before anything is written, so a bad name writes nothing.
int s_ValidateName(std::string_view name) {
  if (name.size() > 253) return DNS_ERR_RANGE;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    size_t end = dot == std::string_view::npos ? name.size() : dot;
    if (end == start) return DNS_ERR_MALFORMED;
    if (end - start > 63) return DNS_ERR_LABEL_LONG;
    start = end + 1;
  }
  return DNS_OK;
}

std::string_view s_Normalise(const char* name) {
  std::string_view v(name);
  if (v == ".") return std::string_view();
  if (!v.empty() && v.back() == '.' && (v.size() < 2 || v[v.size() - 2] != '.')) v.remove_suffix(1);
  return v;
}

// Owner name, type, class, TTL and a zero data length whose offset *lengthAt receives.
int s_RecordHead(DNS_Builder* b, const char* name, uint16_t type, uint16_t rclass, uint32_t ttl, uint32_t* lengthAt) {
  int rc = DNS_Builder_WriteName(b, name);
  if (rc != DNS_OK) return rc;
  if ((rc = s_Put16(b, type)) != DNS_OK || (rc = s_Put16(b, rclass)) != DNS_OK || (rc = s_Put32(b, ttl)) != DNS_OK)
    return rc;
  *lengthAt = b->position;
  return s_Put16(b, 0);
}

int s_RecordEnd(DNS_Builder* b, uint32_t lengthAt, uint8_t additional) {
  uint32_t n = b->position - lengthAt - 2;
  if (n > 65535) return DNS_ERR_RANGE;
  b->buffer[lengthAt] = (uint8_t)(n >> 8);
  b->buffer[lengthAt + 1] = (uint8_t)n;
  if (additional) {
    if (b->additionals == 0xFFFF) return DNS_ERR_RANGE;
    b->additionals++;
  } else {
    if (b->answers == 0xFFFF) return DNS_ERR_RANGE;
    b->answers++;
  }
  return DNS_OK;
}

int s_ReadHeader(DNS_Reader* r) {
  const uint8_t* m = r->message;
  r->id = s_Get16(m);
  r->questionCount = s_Get16(m + 4);
  r->answerCount = s_Get16(m + 6);
  r->authorityCount = s_Get16(m + 8);
  r->additionalCount = s_Get16(m + 10);
  return DNS_OK;
}

}  // namespace

int DNS_Builder_BeginQuery(DNS_Builder* b, uint8_t* buffer, uint32_t capacity, uint16_t id) {
  return s_Begin(b, buffer, capacity, id, 0);
}

int DNS_Builder_BeginResponse(DNS_Builder* b, uint8_t* buffer, uint32_t capacity, uint16_t id) {
  return s_Begin(b, buffer, capacity, id, 0x8400);
}

int DNS_Builder_WriteName(DNS_Builder* b, const char* name) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  if (name == nullptr) return DNS_ERR_ARGS;
  std::string_view rest = s_Normalise(name);
  if ((rc = s_ValidateName(rest)) != DNS_OK) return rc;
  Mark mark = s_Mark(b);
  while (!rest.empty()) {
    for (uint8_t i = 0; i < b->nameCount; i++) {
      if (s_EqualNoCase(rest, b->names[i])) {
        rc = s_Put16(b, (uint16_t)(0xC000 | b->nameOffsets[i]));
        return rc == DNS_OK ? DNS_OK : s_Undo(b, mark, rc);
      }
    }
    // Offsets from 0x4000 on cannot be pointer targets.
    if (b->position < 0x4000 && b->nameCount < DNS_COMPRESSION_NAMES && rest.size() <= DNS_NAME_MAX) {
      memcpy(b->names[b->nameCount], rest.data(), rest.size());
      b->names[b->nameCount][rest.size()] = '\0';
      b->nameOffsets[b->nameCount] = (uint16_t)b->position;
      b->nameCount++;
    }
    size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    if ((rc = s_Put8(b, (uint8_t)label.size())) != DNS_OK || (rc = s_Put(b, label.data(), (uint32_t)label.size())) != DNS_OK)
      return s_Undo(b, mark, rc);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  rc = s_Put8(b, 0);
  return rc == DNS_OK ? DNS_OK : s_Undo(b, mark, rc);
}

int DNS_AppendQuestion(DNS_Builder* b, const char* name, uint16_t type, uint16_t qclass, uint8_t unicastResponse) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  if (b->questions == 0xFFFF) return DNS_ERR_RANGE;
  Mark mark = s_Mark(b);
  if (unicastResponse) qclass |= DNS_CLASS_FLUSH;
  if ((rc = DNS_Builder_WriteName(b, name)) != DNS_OK || (rc = s_Put16(b, type)) != DNS_OK ||
      (rc = s_Put16(b, qclass)) != DNS_OK)
    return s_Undo(b, mark, rc);
  b->questions++;
  return DNS_OK;
}

int DNS_AppendPTR(DNS_Builder* b, const char* name, const char* target, uint32_t ttl, uint8_t additional) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  if (target == nullptr) return DNS_ERR_ARGS;
  Mark mark = s_Mark(b);
  uint32_t lengthAt = 0;
  if ((rc = s_RecordHead(b, name, DNS_TYPE_PTR, DNS_CLASS_IN, ttl, &lengthAt)) != DNS_OK ||
      (rc = DNS_Builder_WriteName(b, target)) != DNS_OK || (rc = s_RecordEnd(b, lengthAt, additional)) != DNS_OK)
    return s_Undo(b, mark, rc);
  return DNS_OK;
}

int DNS_AppendSRV(DNS_Builder* b, const char* name, uint16_t priority, uint16_t weight, uint16_t port,
                  const char* target, uint32_t ttl, uint8_t additional) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  if (target == nullptr) return DNS_ERR_ARGS;
  Mark mark = s_Mark(b);
  uint32_t lengthAt = 0;
  if ((rc = s_RecordHead(b, name, DNS_TYPE_SRV, DNS_CLASS_FLUSH | DNS_CLASS_IN, ttl, &lengthAt)) != DNS_OK ||
      (rc = s_Put16(b, priority)) != DNS_OK || (rc = s_Put16(b, weight)) != DNS_OK ||
      (rc = s_Put16(b, port)) != DNS_OK || (rc = DNS_Builder_WriteName(b, target)) != DNS_OK ||
      (rc = s_RecordEnd(b, lengthAt, additional)) != DNS_OK)
    return s_Undo(b, mark, rc);
  return DNS_OK;
}

int DNS_AppendTXT(DNS_Builder* b, const char* name, const char* const* texts, uint32_t count, uint32_t ttl,
                  uint8_t additional) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  if (count > 0 && texts == nullptr) return DNS_ERR_ARGS;
  for (uint32_t i = 0; i < count; i++) {
    if (texts[i] == nullptr) return DNS_ERR_ARGS;
    if (strlen(texts[i]) > 255) return DNS_ERR_RANGE;
  }
  Mark mark = s_Mark(b);
  uint32_t lengthAt = 0;
  if ((rc = s_RecordHead(b, name, DNS_TYPE_TXT, DNS_CLASS_FLUSH | DNS_CLASS_IN, ttl, &lengthAt)) != DNS_OK)
    return s_Undo(b, mark, rc);
  if (count == 0) rc = s_Put8(b, 0);
  for (uint32_t i = 0; i < count && rc == DNS_OK; i++) {
    uint32_t n = (uint32_t)strlen(texts[i]);
    if ((rc = s_Put8(b, (uint8_t)n)) == DNS_OK) rc = s_Put(b, texts[i], n);
  }
  if (rc != DNS_OK || (rc = s_RecordEnd(b, lengthAt, additional)) != DNS_OK) return s_Undo(b, mark, rc);
  return DNS_OK;
}

static int s_AppendAddress(DNS_Builder* b, const char* name, uint16_t type, const uint8_t* address, uint32_t n,
                           uint32_t ttl, uint8_t additional) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  if (address == nullptr) return DNS_ERR_ARGS;
  Mark mark = s_Mark(b);
  uint32_t lengthAt = 0;
  if ((rc = s_RecordHead(b, name, type, DNS_CLASS_FLUSH | DNS_CLASS_IN, ttl, &lengthAt)) != DNS_OK ||
      (rc = s_Put(b, address, n)) != DNS_OK || (rc = s_RecordEnd(b, lengthAt, additional)) != DNS_OK)
    return s_Undo(b, mark, rc);
  return DNS_OK;
}

int DNS_AppendA(DNS_Builder* b, const char* name, const uint8_t address[4], uint32_t ttl, uint8_t additional) {
  return s_AppendAddress(b, name, DNS_TYPE_A, address, 4, ttl, additional);
}

int DNS_AppendAAAA(DNS_Builder* b, const char* name, const uint8_t address[16], uint32_t ttl, uint8_t additional) {
  return s_AppendAddress(b, name, DNS_TYPE_AAAA, address, 16, ttl, additional);
}

int DNS_AppendNSEC(DNS_Builder* b, const char* name, const uint16_t* types, uint32_t count, uint32_t ttl,
                   uint8_t additional) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  if (count > 0 && types == nullptr) return DNS_ERR_ARGS;
  uint8_t bitmap[32] = {0};
  uint16_t highest = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (types[i] > 255) return DNS_ERR_RANGE;
    bitmap[types[i] / 8] |= (uint8_t)(0x80 >> (types[i] % 8));
    if (types[i] > highest) highest = types[i];
  }
  Mark mark = s_Mark(b);
  uint32_t lengthAt = 0;
  if ((rc = s_RecordHead(b, name, DNS_TYPE_NSEC, DNS_CLASS_FLUSH | DNS_CLASS_IN, ttl, &lengthAt)) != DNS_OK ||
      (rc = DNS_Builder_WriteName(b, name)) != DNS_OK)
    return s_Undo(b, mark, rc);
  if (count > 0) {
    uint8_t n = (uint8_t)(highest / 8 + 1);
    if ((rc = s_Put8(b, 0)) != DNS_OK || (rc = s_Put8(b, n)) != DNS_OK || (rc = s_Put(b, bitmap, n)) != DNS_OK)
      return s_Undo(b, mark, rc);
  }
  if ((rc = s_RecordEnd(b, lengthAt, additional)) != DNS_OK) return s_Undo(b, mark, rc);
  return DNS_OK;
}

int DNS_Builder_Finish(DNS_Builder* b) {
  int rc = s_Check(b);
  if (rc != DNS_OK) return rc;
  uint8_t* h = b->buffer;
  h[4] = (uint8_t)(b->questions >> 8);
  h[5] = (uint8_t)b->questions;
  h[6] = (uint8_t)(b->answers >> 8);
  h[7] = (uint8_t)b->answers;
  h[8] = h[9] = 0;
  h[10] = (uint8_t)(b->additionals >> 8);
  h[11] = (uint8_t)b->additionals;
  return (int)b->position;
}

int DNS_ParseName(const uint8_t* message, uint32_t length, uint32_t offset, char* out, uint32_t capacity) {
  if (message == nullptr || out == nullptr || capacity == 0) return DNS_ERR_ARGS;
  uint32_t pos = offset;
  uint32_t written = 0;
  int consumed = -1;  // set at the first pointer
  int pointers = 0;
  out[0] = '\0';
  for (;;) {
    if (pos >= length) return DNS_ERR_MALFORMED;
    uint8_t len = message[pos];
    if (len == 0) {
      if (consumed < 0) consumed = (int)(pos + 1 - offset);
      break;
    }
    if (len >= 0xC0) {
      if (pos + 1 >= length) return DNS_ERR_MALFORMED;
      if (++pointers > DNS_MAX_POINTERS) return DNS_ERR_MALFORMED;
      if (consumed < 0) consumed = (int)(pos + 2 - offset);
      pos = ((uint32_t)(len & 0x3F) << 8) | message[pos + 1];
      continue;
    }
    if (len > 63) return DNS_ERR_MALFORMED;
    if (pos + 1 + len > length) return DNS_ERR_MALFORMED;
    uint32_t need = len + (written > 0 ? 1 : 0);
    if (written + need + 1 > capacity) return DNS_ERR_MALFORMED;
    if (written > 0) out[written++] = '.';
    memcpy(out + written, message + pos + 1, len);
    written += len;
    out[written] = '\0';
    pos += 1 + len;
  }
  return consumed;
}

int DNS_Query_Begin(DNS_Reader* r, const uint8_t* message, uint32_t length) {
  if (r == nullptr || message == nullptr) return DNS_ERR_ARGS;
  memset(r, 0, sizeof(*r));
  if (length < DNS_HEADER_SIZE) return DNS_ERR_MALFORMED;
  r->message = message;
  r->length = length;
  r->position = DNS_HEADER_SIZE;
  return s_ReadHeader(r);
}

int DNS_Query_NextQuestion(DNS_Reader* r, DNS_Question* q) {
  if (r == nullptr || q == nullptr || r->message == nullptr) return DNS_ERR_ARGS;
  if (r->questionsSkipped || r->questionsRead >= r->questionCount) return 0;
  int n = DNS_ParseName(r->message, r->length, r->position, q->name, sizeof(q->name));
  if (n < 0) return n;
  uint32_t pos = r->position + (uint32_t)n;
  if (pos + 4 > r->length) return DNS_ERR_MALFORMED;
  q->type = s_Get16(r->message + pos);
  uint16_t c = s_Get16(r->message + pos + 2);
  q->qclass = c & 0x7FFF;
  q->unicastResponse = (c & DNS_CLASS_FLUSH) ? 1 : 0;
  r->position = pos + 4;
  r->questionsRead++;
  return 1;
}

int DNS_Reader_NextRecord(DNS_Reader* r, DNS_Record* rec) {
  if (r == nullptr || rec == nullptr || r->message == nullptr) return DNS_ERR_ARGS;
  if (!r->questionsSkipped) {
    DNS_Question q;
    int rc;
    while ((rc = DNS_Query_NextQuestion(r, &q)) == 1) {
    }
    if (rc < 0) return rc;
    r->questionsSkipped = 1;
  }
  uint32_t total = (uint32_t)r->answerCount + r->authorityCount + r->additionalCount;
  if (r->recordsRead >= total) return 0;
  memset(rec, 0, sizeof(*rec));
  const uint8_t* m = r->message;
  int n = DNS_ParseName(m, r->length, r->position, rec->name, sizeof(rec->name));
  if (n < 0) return n;
  uint32_t pos = r->position + (uint32_t)n;
  if (pos + 10 > r->length) return DNS_ERR_MALFORMED;
  rec->type = s_Get16(m + pos);
  uint16_t c = s_Get16(m + pos + 2);
  rec->rclass = c & 0x7FFF;
  rec->cacheFlush = (c & DNS_CLASS_FLUSH) ? 1 : 0;
  rec->ttl = s_Get32(m + pos + 4);
  uint16_t dataLength = s_Get16(m + pos + 8);
  uint32_t data = pos + 10;
  if (data + dataLength > r->length) return DNS_ERR_MALFORMED;
  // Names inside the data may point anywhere in the message, but their own bytes stay inside the data.
  switch (rec->type) {
    case DNS_TYPE_A:
      if (dataLength < 4) return DNS_ERR_MALFORMED;
      memcpy(rec->a, m + data, 4);
      break;
    case DNS_TYPE_AAAA:
      if (dataLength < 16) return DNS_ERR_MALFORMED;
      memcpy(rec->aaaa, m + data, 16);
      break;
    case DNS_TYPE_PTR: {
      int t = DNS_ParseName(m, r->length, data, rec->target, sizeof(rec->target));
      if (t < 0 || (uint32_t)t > dataLength) return DNS_ERR_MALFORMED;
      break;
    }
    case DNS_TYPE_SRV: {
      if (dataLength < 6) return DNS_ERR_MALFORMED;
      rec->priority = s_Get16(m + data);
      rec->weight = s_Get16(m + data + 2);
      rec->port = s_Get16(m + data + 4);
      int t = DNS_ParseName(m, r->length, data + 6, rec->target, sizeof(rec->target));
      if (t < 0 || (uint32_t)t > dataLength - 6u) return DNS_ERR_MALFORMED;
      break;
    }
    case DNS_TYPE_TXT:
      rec->txt = m + data;
      rec->txtLength = dataLength;
      break;
    default:
      break;
  }
  r->position = data + dataLength;
  r->recordsRead++;
  return 1;
}

int DNS_TXT_Find(const uint8_t* data, uint32_t length, const char* key, const char** value, uint32_t* valueLength) {
  if (data == nullptr || key == nullptr || value == nullptr || valueLength == nullptr) return DNS_ERR_ARGS;
  size_t keyLength = strlen(key);
  uint32_t pos = 0;
  while (pos < length) {
    uint32_t n = data[pos];
    const char* s = (const char*)data + pos + 1;
    if (pos + 1 + n > length) return DNS_ERR_NOT_FOUND;
    pos += 1 + n;
    if (n < keyLength || !s_EqualNoCase(std::string_view(s, keyLength), std::string_view(key, keyLength))) continue;
    if (n == keyLength) {
      *value = s + n;
      *valueLength = 0;
      return DNS_OK;
    }
    if (s[keyLength] == '=') {
      *value = s + keyLength + 1;
      *valueLength = n - (uint32_t)keyLength - 1;
      return DNS_OK;
    }
  }
  return DNS_ERR_NOT_FOUND;
}
