// libFuzzer target of the text decoders of identifiers and bytes: uuid_Parse and
// its lenient forms, hex_parse and its forms, and the Base64 decoder with the URL
// form. Texts are given without a terminator where a length bounds them, outputs
// are exact-size heap blocks, so a read or write beyond either shows. The input
// as bytes must also come back unchanged through hex and Base64 text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "hex.h"
#include "uuid.h"

namespace {

// An exact-size heap copy (at least one byte, so the pointer is never NULL).
std::unique_ptr<char[]> Exact(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) memcpy(copy.get(), data, size);
  return copy;
}

void Uuids(const char* text, const char* exact, int size) {
  uuid u;
  uuid_Clear(&u);
  if (uuid_Parse(&u, text) == 0 && uuid_Validate(u.text) != 1) abort();
  uuid_ParseL(&u, text);
  int consumed = uuid_Parse_(&u, exact, size);
  if (consumed > size) abort();
  uuid_tryParse(&u, text);
  uuid_Validate(text);
}

void Hex(const char* text, const char* exact, int size, size_t room) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
  // Below two characters only the NUL ends the text.
  const char* bounded = size >= 2 ? exact : text;
  if (hex_parse(bounded, size, out.get(), (int)room) > (int)room) abort();
  if (hex_parse_ex(bounded, size, out.get(), (int)room) > (int)room) abort();
  int consumed = -1;
  int n = hex_parse_string(text, out.get(), (int)room, &consumed);
  if (n > (int)room || (n >= 0 && (consumed < 0 || consumed > (int)strlen(text)))) abort();
}

void Base64(const char* text, const char* exact, int size, size_t room) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
  if (base64_decode_s(exact, size, out.get(), (int)room) > (int)room) abort();
  std::unique_ptr<uint8_t[]> whole(new uint8_t[size / 4 * 3 + 3]);
  if (base64_decode_w(exact, size, whole.get()) > size / 4 * 3 + 2) abort();
  std::unique_ptr<char[]> plain(new char[strlen(text) + 1]);
  base64_unescape_url(plain.get(), text);
  base64_decode_w(plain.get(), (int)strlen(plain.get()), whole.get());
}

void RoundTrips(const uint8_t* data, size_t size) {
  if (size <= 2047) {
    std::string text = hex_toString(data, size);
    std::vector<uint8_t> back(size + 1);
    if (hex_parse_string(text.c_str(), back.data(), (int)size, nullptr) != (int)size ||
        memcmp(back.data(), data, size) != 0)
      abort();
  }
  std::vector<char> text(base64_length((int)size) + 1);
  int length = base64_encode_s(data, (int)size, text.data(), (int)text.size());
  if (length != base64_length((int)size)) abort();
  std::vector<uint8_t> back(size + 1);
  if (base64_decode_s(text.data(), length, back.data(), (int)size) != (int)size ||
      memcmp(back.data(), data, size) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<char[]> exact = Exact(data, size);
  size_t room = size ? 1 + data[0] % 40 : 1;  // sometimes too small on purpose (0 would mean unchecked)
  Uuids(text.c_str(), exact.get(), (int)size);
  Hex(text.c_str(), exact.get(), (int)size, room);
  Base64(text.c_str(), exact.get(), (int)size, room);
  RoundTrips(data, size);
  return 0;
}
