// google_sign_in against the fake browser opener, which records the link it was given and comes
// back to the loopback listener with curl (or by hand, for a head sent in two writes).
#include <cstdio>
#include <map>

#include "account/account.h"
#include "account_env.h"

namespace q::test {
namespace {

using account::google_sign_in;

// Appends by the count read, so binary output survives. If the command cannot be started the
// result is empty, which the caller's length check then catches.
std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Turns each escape into one byte, "%3A" into ":", and leaves "+" as it is. An escape needs two
// characters after the percent sign; a percent sign too near the end is copied as it stands.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The link's query as (key, raw value) pairs, in order.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
  // Values stay encoded so that the tests can check the encoding itself. "a=1&b" gives (a, 1) and
  // (b, empty).
  std::vector<std::pair<std::string, std::string>> out;
  const auto q = url.find('?');
  std::string rest = q == std::string::npos ? "" : url.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string part = rest.substr(0, amp);
    const auto eq = part.find('=');
    out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
  }
  return out;
}

// What the browser got back: status line and body.
struct Answer {
  std::string status, body;
};
Answer answer_of(const fs::path& file) {
  const std::string raw = read_text(file);
  const auto end = raw.find("\r\n\r\n");
  // Skips the four bytes of the blank line that ends the head. An answer with no such line has an
  // empty body.
  return {raw.substr(0, raw.find("\r\n")), end == std::string::npos ? "" : raw.substr(end + 4)};
}

// The five ids are one byte over the 200 that the next test accepts, an empty one, and ones with a
// slash, a space and a non-ASCII letter. Each gets a fresh world, so a missing "args" file shows
// that this very call opened no browser.
TEST(GoogleSignIn, AClientIdThatCannotBeRightOpensNothing) {
  for (const std::string& client : {std::string(201, 'a'), std::string(), std::string("abc/def"),
                                   std::string("abc def"), std::string("ab\xc3\xa9")}) {
    AccountWorld world;
    const auto out = google_sign_in(client);
    EXPECT_FALSE(out.code) << client;
    EXPECT_EQ(out.error, account::kNotSetUp) << client;
    EXPECT_FALSE(fs::exists(world.opener() / "args")) << client;
  }
}

TEST(GoogleSignIn, TheLinkCarriesItsQueryInOrderWithAChallengeOfTheVerifier) {
  AccountWorld world;
  // The script has to be written before google_sign_in runs, because that call opens the browser
  // and returns only once it has an outcome.
  world.play({"/?state={state}&code=abc"});
  const std::string client = std::string(196, 'x') + "-_.9";  // 200 bytes, with every allowed sign
  const auto out = google_sign_in(client);
  ASSERT_TRUE(out.code) << out.error;
  const auto args = lines_of(world.opener() / "args");
  ASSERT_EQ(args.size(), 1u);
  const std::string& link = args[0];
  EXPECT_EQ(link.rfind(std::string(account::kGoogleAuthBase) + "?", 0), 0u) << link;
  const auto query = query_of(link);
  std::vector<std::string> keys;
  std::map<std::string, std::string> value;
  // The list keeps the order and would show a repeated key; the map serves the lookups by name
  // below.
  for (const auto& [k, v] : query) keys.push_back(k), value[k] = v;
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                            "code_challenge_method", "state", "prompt"}));
  EXPECT_EQ(value["client_id"], client);
  EXPECT_EQ(value["response_type"], "code");
  EXPECT_EQ(value["scope"], "openid%20email");
  EXPECT_EQ(value["code_challenge_method"], "S256");
  EXPECT_EQ(value["prompt"], "select_account");
  EXPECT_EQ(value["state"].size(), 22u);
  // The redirect is percent-encoded in the link and handed back as it is.
  EXPECT_EQ(value["redirect_uri"].rfind("http%3A%2F%2F127.0.0.1%3A", 0), 0u) << value["redirect_uri"];
  // OAuth expects the same redirect address again when the code is exchanged, so the one in the
  // result must match the one in the link byte for byte.
  EXPECT_EQ(percent_decode(value["redirect_uri"]), out.code->redirect);
  EXPECT_NE(out.code->redirect.back(), '/');
  EXPECT_EQ(out.code->verifier.size(), 43u);
  EXPECT_EQ(out.code->verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Works out the challenge a second time with other tools. printf adds no newline, which would
  // change the hash, and tr turns plain base64 into its URL form without padding.
  const std::string by_openssl = output_of("printf %s " + shq(out.code->verifier) +
                                           " | openssl dgst -sha256 -binary | openssl base64 -A | tr '+/' '-_' | tr -d '='");
  // A SHA-256 hash has 32 bytes, which is 44 base64 characters with one "=" of padding, so 43
  // without it. This also stops the test if openssl gave nothing.
  ASSERT_EQ(by_openssl.size(), 43u);
  EXPECT_EQ(value["code_challenge"], by_openssl);
}

TEST(GoogleSignIn, TheBrowsersRequestsAreAnsweredAsTheyDeserve) {
  // The statuses follow the order of the requests. Only the last answer carries a page; the ones
  // before it must have empty bodies.
  struct Case {
    std::string what;
    std::vector<std::string> play;
    std::string code;   // empty: the sign-in fails
    std::vector<std::string> statuses;
    std::string_view last_page;
  };
  // A request with neither code nor error gets a 404 and the listener goes on waiting. An error, a
  // wrong state or a missing state ends the sign-in at once, yet the browser still gets 200 with
  // the page for a failed sign-in. Of the escapes in a code only the slash is decoded, so
  // "4%2Fab%3D" arrives as "4/ab%3D".
  const std::vector<Case> cases = {
      {"icon request first, then the redirect; only %2F and %2f decoded",
       {"/favicon.ico", "/?code=4%2Fab%3D%2fc&state={state}&scope=email"}, "4/ab%3D/c",
       {"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"}, account::kSignedInPage},
      {"a request without code or error, then the redirect",
       {"/?state={state}", "/other", "/?state={state}&code=4%2Fab%3D"}, "4/ab%3D",
       {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"}, account::kSignedInPage},
      {"the person refused", {"/?error=access_denied&state={state}"}, "", {"HTTP/1.1 200 OK"},
       account::kNotSignedInPage},
      {"error alone", {"/?error=access_denied"}, "", {"HTTP/1.1 200 OK"}, account::kNotSignedInPage},
      {"a wrong state", {"/?code=4%2Fab&state=not-the-state"}, "", {"HTTP/1.1 200 OK"}, account::kNotSignedInPage},
      {"no state", {"/?code=4%2Fab"}, "", {"HTTP/1.1 200 OK"}, account::kNotSignedInPage},
      {"a redirect whose head comes in two writes", {"split 50 /?code=4%2Fab&state={state}"}, "4/ab",
       {"HTTP/1.1 200 OK"}, account::kSignedInPage},
      // Longer than the pause between accepts, so the first write is surely read alone.
      {"a redirect whose head comes in two writes, slowly", {"split 400 /?code=4%2Fab&state={state}"}, "4/ab",
       {"HTTP/1.1 200 OK"}, account::kSignedInPage},
  };
  for (const auto& c : cases) {
    AccountWorld world;
    world.play(c.play);
    const auto out = google_sign_in("client-1.apps");
    // The fake browser is a separate process and may still be saving its answers when
    // google_sign_in returns. Reading them before "done" exists would be a race.
    ASSERT_TRUE(wait_for_file(world.opener() / "done")) << c.what;
    if (c.code.empty()) {
      EXPECT_FALSE(out.code) << c.what;
      EXPECT_EQ(out.error, account::kGoogleFailed) << c.what;
    } else {
      ASSERT_TRUE(out.code) << c.what << ": " << out.error;
      EXPECT_EQ(out.code->code, c.code) << c.what;
    }
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // The fake browser saves one file per request, numbered from 0, so i lines up with the
      // expected statuses.
      const Answer a = answer_of(world.opener() / ("answer-" + std::to_string(i)));
      EXPECT_EQ(a.status, c.statuses[i]) << c.what << " #" << i;
      if (i + 1 == c.statuses.size()) {
        EXPECT_EQ(a.body, c.last_page) << c.what;
        // Pins the page sizes to fixed numbers, since comparing with the constant alone would
        // accept any edit to it. Changing either page's text means updating its number here.
        EXPECT_EQ(a.body.size(), c.code.empty() ? 206u : 197u) << c.what;
      } else {
        EXPECT_EQ(a.body, "") << c.what << " #" << i;
      }
    }
  }
}

}  // namespace
}  // namespace q::test
