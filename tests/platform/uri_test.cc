#include "platform/uri.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace com::quillfen::upload::platform {
namespace {

TEST(UriReference, TakesAFullUrlApart) {
  UriReference uri = UriReference::parse("HTTPS://us%65r:pw@[::1]:8443/a/b%2F;c?x=1&y=/?#top/?");
  EXPECT_EQ(uri.scheme, "HTTPS");
  EXPECT_EQ(uri.authority, "us%65r:pw@[::1]:8443");
  EXPECT_EQ(uri.userInfo, "us%65r:pw");
  EXPECT_EQ(uri.host, "[::1]");
  EXPECT_EQ(uri.port, "8443");
  EXPECT_EQ(uri.path, "/a/b%2F;c");
  EXPECT_EQ(uri.query, "x=1&y=/?");
  EXPECT_EQ(uri.fragment, "top/?");

  UriReference relative = UriReference::parse("part/7");
  EXPECT_EQ(relative.scheme, "");
  EXPECT_FALSE(relative.authority.has_value());
  EXPECT_EQ(relative.path, "part/7");

  UriReference noHost = UriReference::parse("http:///x");
  EXPECT_EQ(noHost.authority, "");
  EXPECT_EQ(noHost.host, "");
}

TEST(UriReference, AcceptsWellFormedReferences) {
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
    EXPECT_NO_THROW(UriReference::parse(text)) << text;
  }
}

TEST(UriReference, RefusesMalformedTexts) {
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
    EXPECT_THROW(UriReference::parse(text), ArgumentError) << text;
  }
}

TEST(UriReference, NamesTheFaultAndKeepsControlBytesOutOfTheMessage) {
  try {
    UriReference::parse("http://h/a b\r\n");
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Illegal character in path at index 10: http://h/a b%0D%0A");
  }
}

}  // namespace
}  // namespace com::quillfen::upload::platform
