/*
 * Tests for parse_url and is_special_scheme. Most tests are tables: each input goes through
 * parse_url, and the test checks either the exact error text or the parsed components and the
 * href() string. A last test feeds random and mutated inputs. It requires that rejected ones carry
 * an error text, and that an accepted address's href parses back to the same href.
 */
#include "core/url/url.h"

#include <gtest/gtest.h>

#include <random>

namespace ov {
namespace {

// Each input must be rejected, and its error must equal the expected text character for character,
// so rewording an error message in the parser breaks these cases.
TEST(ParseUrl, FailureTexts) {
  struct Case {
    const char* input;
    const char* text;
  } cases[] = {
      {"", "relative URL without a base"},
      {"discord.gg/abc", "relative URL without a base"},
      {"//discord.gg/abc", "relative URL without a base"},
      {"1https://a/", "relative URL without a base"},
      {"https", "relative URL without a base"},
      {"https:", "empty host"},
      {"https://", "empty host"},
      {"https:///", "empty host"},
      {"https://user@/", "empty host"},
      {"https://:443/", "empty host"},
      {"foo://:1/", "empty host"},
      {"https://%C2%AD/", "empty host"},
      {"https://a:65536/", "invalid port number"},
      {"https://a:99999999999999999999/", "invalid port number"},
      {"https://a:-1/", "invalid port number"},
      {"https://a:1a/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://4294967296/", "invalid IPv4 address"},
      {"https://a.b.0x/", "invalid IPv4 address"},
      {"https://09/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://[::1.2.3.256]/", "invalid IPv6 address"},
      {"https://xn--a/", "invalid international domain name"},
      {"https://%ff.example/", "invalid international domain name"},
      {"https://a\xE2\x80\x8C"
       "b.example/",
       "invalid international domain name"},
      // The domain library follows IDNA2008, which refuses symbols such as the snowman that
      // browsers still map; such a host fails here.
      {"https://\xE2\x98\x83.net/", "invalid international domain name"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://ex%25ample.com/", "invalid domain character"},
      {"https://ex<ample/", "invalid domain character"},
      {"https://ex%00ample/", "invalid domain character"},
      {"https://\xC3\xBC%00.example/", "invalid domain character"},
      {"foo://a b/", "invalid domain character"},
      {"foo://a^b/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // The streamed message is only built when the assertion fails, that is, when parsing
    // succeeded, so href() is called only on a valid result.
    ASSERT_FALSE(url.ok()) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.text) << c.input;
  }
}

// What the launcher's own checks look at: scheme, host, user name and password.
TEST(ParseUrl, LinksTheLauncherChecks) {
  // Empty strings in the table mean the component must come out empty, as with the trailing-colon
  // password in "user:@example.com".
  struct Case {
    const char* input;
    const char* scheme;
    const char* host;
    const char* username;
    const char* password;
    const char* href;
  } cases[] = {
      // A backslash ends the authority of a special URL: the host is the part before it.
      {"https://evil.example\\@discord.gg", "https", "evil.example", "", "",
       "https://evil.example/@discord.gg"},
      {"https://discord.gg@evil.example/", "https", "evil.example", "discord.gg", "",
       "https://discord.gg@evil.example/"},
      {"HTTPS://DISCORD.GG/Invite", "https", "discord.gg", "", "", "https://discord.gg/Invite"},
      {"https://WWW.Discord.com:443/x", "https", "www.discord.com", "", "",
       "https://www.discord.com/x"},
      {"https://discord.gg./", "https", "discord.gg.", "", "", "https://discord.gg./"},
      {"https://user:@example.com/", "https", "example.com", "user", "",
       "https://user@example.com/"},
      {"https://:@example.com/", "https", "example.com", "", "", "https://example.com/"},
      {"https://:pw@example.com/", "https", "example.com", "", "pw", "https://:pw@example.com/"},
      {"https://a@b:c@example.com/", "https", "example.com", "a%40b", "c",
       "https://a%40b:c@example.com/"},
      {"  \thttps://exa\nmple.com/\x01 ", "https", "example.com", "", "", "https://example.com/"},
      {"https://M\xC3\x9C"
       "NCHEN.de/",
       "https", "xn--mnchen-3ya.de", "", "", "https://xn--mnchen-3ya.de/"},
      {"http://0x7f.1/", "http", "127.0.0.1", "", "", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http", "[::1]", "", "", "http://[::1]:8080/"},
      {"steam://open/main", "steam", "open", "", "", "steam://open/main"},
      {"steam://validate/376210", "steam", "validate", "", "", "steam://validate/376210"},
      {"mailto:Player@Example.com", "mailto", "", "", "", "mailto:Player@Example.com"},
      {"file:///C|/Games/../x", "file", "", "", "", "file:///C:/x"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // ASSERT stops the whole test at the first rejected input, so later cases go unchecked until
    // it passes; error() is only read when parsing failed.
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->username, c.username) << c.input;
    EXPECT_EQ(url->password, c.password) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(ParseUrl, ComponentsAndTheirPresence) {
  // Path "/a/./b/../c" becomes "/a/c": "." is dropped and ".." removes "b". Spaces in the query
  // and fragment are percent-encoded to %20, and the non-default port 8443 is kept.
  auto url = parse_url("https://u:p@example.com:8443/a/./b/../c?q=1 2#frag ment");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_EQ(url->query, "q=1%202");
  EXPECT_EQ(url->fragment, "frag%20ment");
  EXPECT_TRUE(url->has_query && url->has_fragment && url->has_host && !url->opaque_path);

  // 443 is the default port for wss, so it is not stored and port stays empty; the empty path of
  // this special scheme becomes "/".
  auto defaulted = parse_url("wss://example.com:443");
  ASSERT_TRUE(defaulted.ok());
  EXPECT_FALSE(defaulted->port.has_value());
  EXPECT_EQ(defaulted->path, "/");

  // "?#" yields empty query and fragment strings, yet the presence flags are true and href()
  // writes both markers back, so the flags, not the strings, tell empty from absent.
  auto empty_parts = parse_url("foo://h?#");
  ASSERT_TRUE(empty_parts.ok());
  EXPECT_TRUE(empty_parts->has_query && empty_parts->has_fragment);
  EXPECT_EQ(empty_parts->href(), "foo://h?#");

  // A scheme without "//" gets an opaque path: "a@b" is the path, no host is set, and the text
  // after "?" is split off as the query rather than kept in the path.
  auto opaque = parse_url("mailto:a@b?subject=x");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_FALSE(opaque->has_host);
  EXPECT_EQ(opaque->path, "a@b");

  // The stored path starts with "//", and href() puts "/." back in front of it. Without that
  // prefix, reparsing would read "not-a-host" as an authority.
  auto no_host = parse_url("web+demo:/.//not-a-host/");
  ASSERT_TRUE(no_host.ok());
  EXPECT_EQ(no_host->path, "//not-a-host/");
  EXPECT_EQ(no_host->href(), "web+demo:/.//not-a-host/");
}

// Case notes: "%2e%2E" counts as a ".." segment. Backslashes act as separators only for the
// special scheme http, while foo keeps them literally. In "foo:/a/..//b" the leftover path "//b"
// gets the "/." prefix so it stays a path.
TEST(ParseUrl, DotSegments) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"http://a/b/c/./../../g", "http://a/g"},
      {"http://a/b/c/.7/../../g", "http://a/b/g"},  // ".7" is an ordinary segment
      {"http://a/%2e%2E/b/%2e/c", "http://a/b/c"},
      {"http://a/b/..", "http://a/"},
      {"foo://h/a/..", "foo://h/"},
      {"foo://h/..", "foo://h/"},
      {"foo:/a/.b/..", "foo:/a/"},
      {"foo:/a/..//b", "foo:/.//b"},
      {"file:///C:/../..", "file:///C:/"},
      {"http://a\\b\\..\\c", "http://a/c"},
      {"foo://h/a\\..\\c", "foo://h/a\\..\\c"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// Matching is case-sensitive: "HTTP" is not special here, so a caller must lowercase a scheme
// before asking.
TEST(ParseUrl, SpecialSchemesAreKnown) {
  for (const char* s : {"http", "https", "ws", "wss", "ftp", "file"})
    EXPECT_TRUE(is_special_scheme(s)) << s;
  for (const char* s : {"steam", "mailto", "HTTP", "httpx", ""})
    EXPECT_FALSE(is_special_scheme(s)) << s;
}

// Random bytes and mutations of real links: the parser must never crash, and whatever it
// accepts must serialise to an address that parses back to itself.
TEST(ParseUrl, RandomInputsNeverCrashAndReparseToTheSameHref) {
  // The seeds cover credentials, default ports, IPv4-in-IPv6, hex IPv4, file drive letters, opaque
  // paths, non-ASCII hosts and the backslash-before-@ case, so mutations land near each parser
  // branch.
  const std::vector<std::string> seeds = {"https://user:pw@discord.gg:443/invite/abc?x=1#f",
                                          "http://[::1.2.3.4]:80/a/../b",
                                          "http://0x7f.1/%2e%2E/c",
                                          "file:///C|/x/../y",
                                          "steam://open/main",
                                          "mailto:a@b?c#d",
                                          "https://m\xC3\xBCnchen.de/\xC3\xA9?\xC3\xA9#\xC3\xA9",
                                          "foo://h/.//p",
                                          "web+x:/.//y",
                                          "https://evil.example\\@discord.gg",
                                          "ws://a.b.c.d:8080/?q"};
  // The alphabet mixes URL delimiters, whitespace and control bytes, hex-like characters,
  // characters that are forbidden in hosts, and non-ASCII and stray high bytes.
  const std::string alphabet =
      "/\\:@?#[].%-_+ \t\n\r\x01\x7f"
      "0123456789abcfxXAZ'\"<>^|`{}~"
      "\xC3\xBC\xE3\x80\x82\xFF\x80";
  // A fixed seed makes every run produce the same 40000 inputs, so a failure can be reproduced.
  std::mt19937 rng(20261213);
  // Returns a uniform index in [0, n-1]; every call site passes n of at least 1.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 40000; ++round) {
    std::string s;
    // One round in ten builds up to 23 fully random bytes. The other rounds apply 1 to 4 random
    // inserts, erases or replacements to a seed.
    if (round % 10 == 0) {
      s.resize(pick(24));
      for (auto& ch : s) ch = static_cast<char>(pick(256));
    } else {
      s = seeds[pick(seeds.size())];
      for (size_t edits = 1 + pick(4); edits > 0; --edits) {
        // at may equal s.size(), which lets an insert append at the end. Erase and replace check
        // at < s.size(), and an erase count past the end is clipped by std::string.
        size_t at = s.empty() ? 0 : pick(s.size() + 1);
        switch (pick(3)) {
          case 0:
            s.insert(at, 1, alphabet[pick(alphabet.size())]);
            break;
          case 1:
            if (at < s.size()) s.erase(at, 1 + pick(3));
            break;
          default:
            if (at < s.size()) s[at] = alphabet[pick(alphabet.size())];
        }
      }
    }
    auto url = parse_url(s);
    // A rejected input is fine, but it must still come with a non-empty error text.
    if (!url.ok()) {
      EXPECT_FALSE(url.error().empty());
      continue;
    }
    // The check is stability of the output, not equality with the input: href must parse and
    // produce itself again.
    const std::string href = url->href();
    auto again = parse_url(href);
    ASSERT_TRUE(again.ok()) << "input " << s << " href " << href << ": " << again.error();
    EXPECT_EQ(again->href(), href) << "input " << s;
  }
}

}  // namespace
}  // namespace ov
