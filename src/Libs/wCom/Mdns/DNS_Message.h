// DNS message codec (RFC 1035 with the mDNS bits of RFC 6762): a builder with
// name compression into caller memory, and a bounded reader of questions and
// resource records. Nothing allocates; every record lives in caller storage.
//
// Results of every function: 0 (or a length) on success; -1 bad arguments;
// -2 the buffer is full (sticky for a builder); -3 a label longer than 63
// characters; -4 an empty label or a malformed message; -5 a value out of
// range; -6 not found. All integers on the wire are big-endian.
#pragma once

#include <cstdint>

#define DNS_HEADER_SIZE 12
#define DNS_NAME_MAX 255           // characters of a name as text
#define DNS_COMPRESSION_NAMES 40   // names the builder remembers as pointer targets
#define DNS_MAX_POINTERS 16        // compression pointers followed while reading one name

#define DNS_TYPE_A 1
#define DNS_TYPE_PTR 12
#define DNS_TYPE_TXT 16
#define DNS_TYPE_AAAA 28
#define DNS_TYPE_SRV 33
#define DNS_TYPE_NSEC 47
#define DNS_CLASS_IN 1
#define DNS_CLASS_FLUSH 0x8000  // cache-flush bit of a record's class, unicast-response bit of a question's

#define DNS_OK 0
#define DNS_ERR_ARGS (-1)
#define DNS_ERR_FULL (-2)
#define DNS_ERR_LABEL_LONG (-3)
#define DNS_ERR_MALFORMED (-4)
#define DNS_ERR_RANGE (-5)
#define DNS_ERR_NOT_FOUND (-6)

struct DNS_Builder {
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t position;  // next byte written
  uint8_t overflow;   // set once a write did not fit: every later call gives -2
  uint16_t questions;
  uint16_t answers;
  uint16_t additionals;
  uint8_t nameCount;  // entries of the compression table in use
  char names[DNS_COMPRESSION_NAMES][DNS_NAME_MAX + 1];
  uint16_t nameOffsets[DNS_COMPRESSION_NAMES];
};

struct DNS_Reader {
  const uint8_t* message;
  uint32_t length;
  uint32_t position;
  uint16_t id;
  uint16_t questionCount;
  uint16_t answerCount;
  uint16_t authorityCount;
  uint16_t additionalCount;
  uint16_t questionsRead;
  uint32_t recordsRead;     // of the answer, authority and additional sections together
  uint8_t questionsSkipped;
};

struct DNS_Question {
  char name[DNS_NAME_MAX + 1];
  uint16_t type;
  uint16_t qclass;           // low 15 bits
  uint8_t unicastResponse;   // bit 15 of the class field
};

struct DNS_Record {
  char name[DNS_NAME_MAX + 1];
  uint16_t type;
  uint16_t rclass;     // low 15 bits
  uint8_t cacheFlush;  // bit 15 of the class field
  uint32_t ttl;        // seconds
  uint8_t a[4];        // type A
  uint8_t aaaa[16];    // type AAAA
  uint16_t priority;   // type SRV
  uint16_t weight;
  uint16_t port;
  char target[DNS_NAME_MAX + 1];  // PTR and SRV
  const uint8_t* txt;             // TXT: the data inside the message
  uint16_t txtLength;
};

// Builder. Begin functions write the 12-byte header (capacity at least 12, else -1).
int DNS_Builder_BeginQuery(DNS_Builder* b, uint8_t* buffer, uint32_t capacity, uint16_t id);     // flags 0
int DNS_Builder_BeginResponse(DNS_Builder* b, uint8_t* buffer, uint32_t capacity, uint16_t id);  // flags 0x8400
// A name with compression: at each label the rest of the name is looked up
// (case-insensitively) among the names written so far and replaced by a pointer.
// An empty name or "." is the root; one trailing dot is accepted. 0; -2, -3, -4,
// -5 a name longer than 253 characters (it would not fit 255 bytes on the wire).
int DNS_Builder_WriteName(DNS_Builder* b, const char* name);
int DNS_AppendQuestion(DNS_Builder* b, const char* name, uint16_t type, uint16_t qclass, uint8_t unicastResponse);
// Records: owner name, type, class, TTL, data length, data. A record goes to the
// answer section, or the additional section when additional is not 0. A record
// that fails leaves the message as it was before it (but an overflow stays).
int DNS_AppendPTR(DNS_Builder* b, const char* name, const char* target, uint32_t ttl, uint8_t additional);
int DNS_AppendSRV(DNS_Builder* b, const char* name, uint16_t priority, uint16_t weight, uint16_t port,
                  const char* target, uint32_t ttl, uint8_t additional);
// Each text as a length byte and its characters (one over 255: -5); no texts: one zero byte.
int DNS_AppendTXT(DNS_Builder* b, const char* name, const char* const* texts, uint32_t count, uint32_t ttl,
                  uint8_t additional);
int DNS_AppendA(DNS_Builder* b, const char* name, const uint8_t address[4], uint32_t ttl, uint8_t additional);
int DNS_AppendAAAA(DNS_Builder* b, const char* name, const uint8_t address[16], uint32_t ttl, uint8_t additional);
// Next name = the owner name; with types, one window-0 bitmap block (a type above 255: -5).
int DNS_AppendNSEC(DNS_Builder* b, const char* name, const uint16_t* types, uint32_t count, uint32_t ttl,
                   uint8_t additional);
// Writes the counts into the header: the message length; -2 after an overflow.
int DNS_Builder_Finish(DNS_Builder* b);

// Reader.
int DNS_Query_Begin(DNS_Reader* r, const uint8_t* message, uint32_t length);  // 0; -1; -4 shorter than 12
int DNS_Query_NextQuestion(DNS_Reader* r, DNS_Question* q);  // 1 a question; 0 none left; negative malformed
// Skips the questions not yet read on its first call; then 1 a record of the
// answer, authority and additional sections in order; 0 none left; negative malformed.
int DNS_Reader_NextRecord(DNS_Reader* r, DNS_Record* record);

// The name at offset as dotted text into out (capacity counts the NUL): the bytes
// the name occupies at offset (up to and including the first pointer, or the
// terminating zero); -1; -4 malformed, outside the message, more than 16
// pointers, or longer than out.
int DNS_ParseName(const uint8_t* message, uint32_t length, uint32_t offset, char* out, uint32_t capacity);

// Looks for key among TXT strings: "key" (empty value) or "key=value", the key
// compared case-insensitively. 0 with *value inside data and its length; -6 not
// found or a string runs past the end; -1.
int DNS_TXT_Find(const uint8_t* data, uint32_t length, const char* key, const char** value, uint32_t* valueLength);
