#include "yuarel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::string Or(const char* text) { return text ? text : "(null)"; }
}  // namespace

TEST(yuarel, SplitsUrls) {
  struct Case {
    const char* url;
    int result;
    const char* scheme;
    const char* username;
    const char* password;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
  } cases[] = {
      {"https://h:8443/a/b?x=1#top", 0, "https", nullptr, nullptr, "h", 8443, "a/b", "x=1", "top"},
      {"https://h/a/b?x=1#top", 0, "https", nullptr, nullptr, "h", 443, "a/b", "x=1", "top"},
      {"http://host.example", 0, "http", nullptr, nullptr, "host.example", 80, nullptr, nullptr, nullptr},
      {"ftp://files.example/x", 0, "ftp", nullptr, nullptr, "files.example", 80, "x", nullptr, nullptr},
      {"http://host:8080", 0, "http", nullptr, nullptr, "host", 8080, nullptr, nullptr, nullptr},
      {"http://user:p:w@host/p?q", 0, "http", "user", "p:w", "host", 80, "p", "q", nullptr},
      {"/relative/path?q=1#f", 0, nullptr, nullptr, nullptr, nullptr, 80, "relative/path", "q=1", "f"},
      {"http://user@host/p", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"http://@host/path", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"http:/host/path", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"://host/path", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"hostonly/path", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"http://host:/path", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"http://u:p@:80/x", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"http:///path/x", -4, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
      {"http://h", -2, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    yuarel url;
    ASSERT_EQ(yuarel_init(&url, c.url), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Or(url.scheme), Or(c.scheme));
      EXPECT_EQ(Or(url.username), Or(c.username));
      EXPECT_EQ(Or(url.password), Or(c.password));
      EXPECT_EQ(Or(url.host), Or(c.host));
      EXPECT_EQ(url.port, c.port);
      EXPECT_EQ(Or(url.path), Or(c.path));
      EXPECT_EQ(Or(url.query), Or(c.query));
      EXPECT_EQ(Or(url.fragment), Or(c.fragment));
    }
    yuarel_dispose(&url);
  }

  yuarel url;
  EXPECT_EQ(yuarel_init(&url, nullptr), -1);
  yuarel_dispose(&url);
  EXPECT_EQ(yuarel_parse(nullptr, nullptr), -1);
  char text[] = "http://h:1/x";
  EXPECT_EQ(yuarel_parse(&url, nullptr), -1);
  EXPECT_EQ(yuarel_parse(&url, text), 0);
  EXPECT_STREQ(url.host, "h");
  EXPECT_EQ(url.port, 1);
}

TEST(yuarel, SplitsPathsAndQueries) {
  char path[] = "/a//b/c/";
  char* parts[4] = {};
  ASSERT_EQ(yuarel_split_path(path, parts, 4), 3);
  EXPECT_STREQ(parts[0], "a");
  EXPECT_STREQ(parts[1], "b");
  EXPECT_STREQ(parts[2], "c");

  char limited[] = "a/b/c";
  ASSERT_EQ(yuarel_split_path(limited, parts, 2), 2);
  EXPECT_STREQ(parts[1], "b");

  char slashes[] = "///";
  EXPECT_EQ(yuarel_split_path(slashes, parts, 4), 0);
  char empty[] = "";
  EXPECT_EQ(yuarel_split_path(empty, parts, 4), -1);
  EXPECT_EQ(yuarel_split_path(nullptr, parts, 4), -1);

  char query[] = "a=1&flag&c=x=y";
  yuarel_param params[4] = {};
  ASSERT_EQ(yuarel_parse_query(query, '&', params, 4), 3);
  EXPECT_STREQ(params[0].key, "a");
  EXPECT_STREQ(params[0].val, "1");
  EXPECT_STREQ(params[1].key, "flag");
  EXPECT_EQ(params[1].val, nullptr);
  EXPECT_STREQ(params[2].key, "c");
  EXPECT_STREQ(params[2].val, "x=y");

  char two[] = "a=1;b=2;c=3";
  EXPECT_EQ(yuarel_parse_query(two, ';', params, 2), 2);
  EXPECT_STREQ(params[1].val, "2");
  char none[] = "";
  EXPECT_EQ(yuarel_parse_query(none, '&', params, 4), -1);

  char text[] = "key=value";
  EXPECT_STREQ(find_and_terminate(text, '='), "value");
  EXPECT_STREQ(text, "key");
  EXPECT_EQ(find_and_terminate(text, '#'), nullptr);
}
