// libFuzzer target of the URL splitter: yuarel_init over the input text, then the
// path split and the query split of what it found, and yuarel_parse in place over
// an exact-size copy. Every part must point into the URL's own copy, and the
// splits must stay within their tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "yuarel.h"

namespace {

void Inside(const char* part, const char* text, size_t length) {
  if (part && (part < text || part > text + length)) abort();
}

void Split(const yuarel& url, const char* text, size_t length) {
  Inside(url.scheme, text, length);
  Inside(url.username, text, length);
  Inside(url.password, text, length);
  Inside(url.host, text, length);
  Inside(url.path, text, length);
  Inside(url.query, text, length);
  Inside(url.fragment, text, length);
  char* parts[8] = {};
  if (url.path && yuarel_split_path(url.path, parts, 8) > 8) abort();
  for (char* part : parts) Inside(part, text, length);
  yuarel_param params[8] = {};
  if (url.query && yuarel_parse_query(url.query, '&', params, 8) > 8) abort();
  for (const yuarel_param& p : params) {
    Inside(p.key, text, length);
    Inside(p.val, text, length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t length = strlen(text.c_str());

  yuarel url;
  if (yuarel_init(&url, text.c_str()) == 0) Split(url, url.copy, length);
  yuarel_dispose(&url);

  std::vector<char> copy(text.c_str(), text.c_str() + length + 1);
  yuarel in;
  memset(&in, 0, sizeof in);
  if (yuarel_parse(&in, copy.data()) == 0) Split(in, copy.data(), length);
  return 0;
}
