/*
 * Checks how Url takes a text apart, which forms it accepts and which it refuses with
 * ArgumentError. Parsing happens in the constructor, so the accept and refuse tests merely
 * construct a Url. The cases are tables of texts, and a failure prints the text it belongs to.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace com::quillfen::upload::platform {
namespace {

TEST(Url, GivesTheServerAndTheTargetAsWritten) {
  const struct {
    const char* text;
    const char* origin;
    const char* hostAndPort;
    const char* target;
  } cases[] = {
      {"HTTPS://us%65r:pw@[::1]:8443/a/b%2F;c?x=1&y=/?#top/?", "https://[::1]:8443", "[::1]:8443",
       "/a/b%2F;c?x=1&y=/?"},
      {"http://h", "http://h:80", "h", "/"},
      {"https://h?q", "https://h:443", "h", "/?q"},
      {"https://h:443/?", "https://h:443", "h:443", "/?"},
      {"http://h:/p#f", "http://h:80", "h", "/p"},
      {"http://h:65535//a/./../%7e?a&&b==", "http://h:65535", "h:65535", "//a/./../%7e?a&&b=="},
      {"http://u@10.0.0.1.parts.example:81/p", "http://10.0.0.1.parts.example:81",
       "10.0.0.1.parts.example:81", "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Url url(c.text);
    EXPECT_EQ(url.origin().toString(), c.origin);
    EXPECT_EQ(url.hostAndPort(), c.hostAndPort);
    EXPECT_EQ(url.target(), c.target);
  }
}

TEST(Url, AcceptsWellFormedReferences) {
  for (const char* text : {
           "",
           "#",
           "?",
           "/",
           "//h",
           "relative",
           "./a:b",
           "mailto:someone@example.com",
           "http:",
           "http://",
           "http://h:",
           "http://h:/p",
           "http://h?q",
           "http://h#f",
           "http://a.b-c_d~e.example:80/!$&'()*+,;=:@-._~%20%aF/?q=!$&'()*+,;=:@/?",
           "http://127.0.0.1/",
           "http://999.999.999.999/",
           "http://[::]/",
           "http://[1:2:3:4:5:6:7:8]/",
           "http://[1:2:3:4:5:6:7::]/",
           "http://[::2:3:4:5:6:7:8]/",
           "http://[::ffff:192.0.2.1]/",
           "http://[1:2:3:4:5:6:1.2.3.4]/",
           "http://[v1.a:b]/",
           "ftp://h/x",
           "file:///etc/passwd",
       }) {
    EXPECT_NO_THROW(Url{text}) << text;
  }
}

TEST(Url, RefusesMalformedTexts) {
  // Square brackets belong around an IP literal, so they fail in a path or query. Inside a
  // literal, :: may occur once, and a dotted IPv4 tail must come last, with four parts up to 255
  // and no leading zero.
  for (const char* text : {
           "http://h/a b",
           " http://h/",
           "http://h/a\tb",
           "http://h/\r\nX: y",
           "http://h/%",
           "http://h/%4",
           "http://h/%zz",
           "http://h/%4g",
           "http://h/a|b",
           "http://h/\"q\"",
           "http://h/<x>",
           "http://h/a\\b",
           "http://h/{x}",
           "http://h/a^b",
           "http://h/`",
           "http://h/[x]",
           "http://h/?[x]",
           "http://h/#a#b",
           "http://h/\xc3\xa4",
           "http://h x/",
           "http://h:8a/",
           "http://h:-1/",
           "http://1.2.3.4:8a/",
           "http://a@b@c/",
           "http://u ser@h/",
           "http://h%g0/",
           "http://[::1/",
           "http://[::1]x/",
           "http://[]/",
           "http://[1:2:3:4:5:6:7:8:9]/",
           "http://[1::2::3]/",
           "http://[:1::]/",
           "http://[1::]:]/",
           "http://[12345::]/",
           "http://[::1.2.3.256]/",
           "http://[::01.2.3.4]/",
           "http://[::1.2.3]/",
           "http://[1.2.3.4::]/",
           "http://[v.x]/",
           "http://[vg.x]/",
           "http://[v1.]/",
           "1http://h/",
           "://h/",
           ":x",
           "ht tp://h/",
           "a b:c",
       }) {
    EXPECT_THROW(Url{text}, ArgumentError) << text;
  }
}

TEST(Url, NamesTheFaultAndNothingOfTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a b\r\n?sig=secret", "Malformed URL: illegal character at index 10"},
      {"http://h/?sig=secret%zz", "Malformed URL: invalid scheme, IP literal or percent escape"},
      {"http://user:sec/ret@h/", "Malformed URL: invalid host or port"},
  };
  for (const auto& [text, message] : cases) {
    try {
      Url url(text);
      // The message check sits in the catch block, so a text that parses has to be reported here
      // or the row would pass unchecked.
      ADD_FAILURE() << text;
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace com::quillfen::upload::platform
