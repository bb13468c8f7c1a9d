// The page's URL parameters: what each accepted query gives a run, and the message for each
// rejected one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"
#include "web_params.h"

namespace {

using pc::web_parse_params;

// Feeds query strings to web_parse_params and checks either the options a run gets or the exact
// text of the refusal. Accepted parameters go on through web_host_options and web_program_args,
// which split them into host options and program arguments. Refusals are compared as whole
// strings, so a change of wording in the parser fails here. Further tests cover views cut inside
// an escape, the length limit, the display of odd values, and agreement of t with the desktop's
// --start-at.
struct Accepted {
  const char* query;
  std::vector<std::string> host;  // the host options the run gets
  std::vector<std::string> args;  // the program's arguments
  int demo;
  bool hashes;
};

TEST(WebParams, AcceptedQueriesGiveTheirHostOptions) {
  // The host options come out in a fixed order, clock, keys, duration, start-at, whatever the
  // order in the query: t=60&duration=62&hashes=1 gives the clock first and the start last. A
  // missing scene gives no argument, while scene=0 gives "0". Escapes are decoded before the value
  // is passed on, so 0%3Aspace becomes 0:space.
  const Accepted cases[] = {
      {"", {}, {}, 1, false},
      {"?", {}, {}, 1, false},
      {"?demo=2", {}, {}, 2, false},
      {"demo=1&scene=5", {}, {"5"}, 1, false},
      {"?scene=0", {}, {"0"}, 1, false},
      {"?clock=real", {"--clock=real"}, {}, 1, false},
      {"?clock=virtual&duration=2.5", {"--clock=virtual", "--duration=2.5"}, {}, 1, false},
      {"?demo=1&scene=2&clock=virtual&keys=0:space,1500:s&duration=20&hashes=1",
       {"--clock=virtual", "--keys=0:space,1500:s", "--duration=20"},
       {"2"},
       1,
       true},
      {"?hashes=1", {"--clock=virtual"}, {}, 1, true},  // hashes imply the virtual clock
      {"?hashes=0&demo=2", {}, {}, 2, false},
      {"?demo=2&hashes=1&keys=0:space,9000:esc",
       {"--clock=virtual", "--keys=0:space,9000:esc"},
       {},
       2,
       true},
      {"?keys=0%3Aspace%2C100%3Aesc", {"--keys=0:space,100:esc"}, {}, 1, false},
      {"?keys=0:%20", {"--keys=0: "}, {}, 1, false},
      {"?demo=2&t=230", {"--start-at=230"}, {}, 2, false},
      {"?t=3:50&demo=1", {"--start-at=3:50"}, {}, 1, false},
      {"?demo=2&t=60&duration=62&hashes=1",
       {"--clock=virtual", "--duration=62", "--start-at=60"},
       {},
       2,
       true},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.query);
    const pc::WebParamsResult r = web_parse_params(c.query);
    // Leaves the test at the first refused query, so the checks below do not read the params of a
    // failed parse.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(pc::web_host_options(r.params), c.host);
    EXPECT_EQ(pc::web_program_args(r.params), c.args);
    EXPECT_EQ(r.params.demo, c.demo);
    EXPECT_EQ(r.params.hashes, c.hashes);
  }
}

// One refused query with its complete error text, quotes and punctuation included.
struct Rejected {
  const char* query;
  const char* message;
};

TEST(WebParams, RejectedQueriesNameTheirFault) {
  // Names are decoded before they are compared: de%6do is demo, so a later demo=2 counts as a
  // repeat. A badly encoded value is quoted as it was typed, and %0a is refused although its
  // digits are valid hex, because it yields a control byte. Some faults lie in a combination:
  // hashes=1 needs the virtual clock, and with demo2 also a duration or an esc key to end the run.
  const Rejected cases[] = {
      {"?demo=3", "demo: expected 1 or 2, got \"3\""},
      {"?demo=", "demo: expected 1 or 2, got \"\""},
      {"?demo=1&demo=1", "demo: given twice"},
      {"?scene=8", "scene: expected a scene number from 0 to 7, got \"8\""},
      {"?scene=35", "scene: expected a scene number from 0 to 7, got \"35\""},
      {"?demo=2&scene=1",
       "scene: only demo1 takes a start scene (demo2 always starts with scene 7)"},
      {"?clock=fast", "clock: expected real or virtual, got \"fast\""},
      {"?clock=Virtual", "clock: expected real or virtual, got \"Virtual\""},
      {"?keys=abc",
       "keys: expected MS:KEY (milliseconds, then a character or esc, space, enter, tab, "
       "backspace, f1-f12, up, down, left, right), got \"abc\""},
      {"?keys=100:nokey",
       "keys: expected MS:KEY (milliseconds, then a character or esc, space, enter, tab, "
       "backspace, f1-f12, up, down, left, right), got \"100:nokey\""},
      {"?duration=0", "duration: expected a positive number of seconds, got \"0\""},
      {"?duration=-1", "duration: expected a positive number of seconds, got \"-1\""},
      {"?duration=1e3", "duration: expected a positive number of seconds, got \"1e3\""},
      {"?hashes=yes", "hashes: expected 0 or 1, got \"yes\""},
      {"?hashes=1&clock=real",
       "hashes: frame hashes are taken on the virtual clock (give clock=virtual)"},
      {"?demo=2&hashes=1",
       "hashes: demo2 does not end by itself: give duration=S or an esc in keys"},
      {"?speed=2",
       "unknown parameter \"speed\" (the page takes demo, scene, clock, keys, duration, t "
       "and hashes)"},
      {"?demo", "parameter \"demo\" has no value (expected name=value)"},
      {"?demo=1&", "the address's parameters end with \"&\""},
      {"?demo=1&&scene=2", "the address's parameters have an empty item (\"&&\")"},
      {"?demo=%3", "demo: the value \"%3\" is badly encoded"},
      {"?demo=%zz", "demo: the value \"%zz\" is badly encoded"},
      {"?keys=0:%0a", "keys: the value \"0:%0a\" is badly encoded"},
      {"?de%6=1", "parameter name \"de%6\" is badly encoded"},
      {"?de%6do=1&demo=2", "demo: given twice"},
      {"?%3Cb%3E=1",
       "unknown parameter \"<b>\" (the page takes demo, scene, clock, keys, duration, t "
       "and hashes)"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(c.query);
    const pc::WebParamsResult r = web_parse_params(c.query);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
  }
}

// The parser is given a view: the bytes after its end are not the query's. A view that ends
// inside an escape ("%" or "%3" at its end) is badly encoded, though hex digits follow it in
// memory (seen here); the view is also copied to a heap block of exactly its size, so a read
// past its end is a sanitizer report.
TEST(WebParams, AViewThatEndsInsideAnEscapeIsBadlyEncoded) {
  struct Cut {
    const char* memory;  // the bytes in memory
    size_t length;       // the view's length
    const char* message;
  };
  // The first string holds %31 in full, so a parser that looked past a length of 7 or 8 would
  // decode "1" and accept demo=1. In the fourth, the cut also removes the "=", and the missing
  // value is reported rather than the broken name.
  const Cut cuts[] = {
      {"?demo=%31", 7, "demo: the value \"%\" is badly encoded"},
      {"?demo=%31", 8, "demo: the value \"%3\" is badly encoded"},
      {"?scene=2&demo=%32", 16, "demo: the value \"%3\" is badly encoded"},
      {"?de%6Do=1", 4, "parameter \"de%\" has no value (expected name=value)"},
      {"?keys=0:a%2C1:b", 11, "keys: the value \"0:a%2\" is badly encoded"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(std::string(c.memory, c.length));
    const pc::WebParamsResult in_place = web_parse_params(std::string_view(c.memory, c.length));
    EXPECT_FALSE(in_place.ok);
    EXPECT_EQ(in_place.error, c.message);
    // Holds no terminating zero, so the byte after the view lies outside the allocation.
    std::unique_ptr<char[]> exact(new char[c.length]);
    std::memcpy(exact.get(), c.memory, c.length);
    const pc::WebParamsResult copied = web_parse_params(std::string_view(exact.get(), c.length));
    EXPECT_EQ(copied.error, c.message);
  }
  // The whole escape at the view's end decodes.
  const pc::WebParamsResult whole = web_parse_params(std::string_view("?demo=%32&x", 9));
  // Nine bytes end right after %32, which is "2"; the "&x" behind them would be an item without a
  // value if it were read.
  EXPECT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(whole.params.demo, 2);
}

// t is refused as --start-at is on the desktop, in the same words after the name.
TEST(WebParams, TheMomentIsRefusedInTheDesktopsWords) {
  // The two entries differ only in the name and the third field, and t=400 is refused for demo1
  // but accepted for demo2, which has no end of its own.
  const pc_program programs[] = {{"demo1", nullptr, true, nullptr, 329},
                                 {"demo2", nullptr, false, nullptr, 329}};
  struct Case {
    const char* query;
    const char* option;  // the desktop's
    const char* words;   // after the name
  };
  const Case cases[] = {
      {"?t=-5", "--start-at=-5", ": expected seconds from 0 to 1000000, or M:SS, got \"-5\""},
      {"?t=abc", "--start-at=abc", ": expected seconds from 0 to 1000000, or M:SS, got \"abc\""},
      {"?t=1000001", "--start-at=1000001",
       ": expected seconds from 0 to 1000000, or M:SS, got \"1000001\""},
      {"?t=6:", "--start-at=6:", ": expected seconds from 0 to 1000000, or M:SS, got \"6:\""},
      {"?t=400", "--start-at=400",
       ": 400 s is past the end of demo1, which ends by itself after about 329 s"},
      {"?demo=2&t=30&duration=20&hashes=1", "--start-at=30",
       ": 30 s is not before the end the duration sets (20 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The program table is passed so that t can be checked against the chosen demo's length, 329 s
    // for demo1.
    const pc::WebParamsResult r = web_parse_params(c.query, programs, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("t") + c.words);
    // The desktop's message for the same value.
    pc::Options o;
    std::string message;
    // The 1000 s used for the other cases lies beyond t=400, so the duration check cannot replace
    // the message about the end of demo1.
    const std::string duration = std::string(c.query).find("duration=20") != std::string::npos
                                     ? "--duration=20"
                                     : "--duration=1000";
    // The desktop refuses in two steps. Malformed or out-of-range values such as "6:" fail in
    // parse_host_options, which fills the message itself; well-formed ones such as 400 parse, and
    // start_at_fault then judges them against the program and the duration.
    if (pc::parse_host_options({c.option, duration}, &o, &message) == pc::OptionsResult::ok)
      message = pc::start_at_fault(
          o, programs[std::string(c.query).find("demo=2") != std::string::npos ? 1 : 0],
          "--start-at");
    // The same words follow both names, so the page and the desktop can differ only in "t" against
    // "--start-at".
    EXPECT_EQ(message, std::string("--start-at") + c.words);
  }
  EXPECT_TRUE(web_parse_params("?demo=2&t=400", programs, 2).ok);
  EXPECT_EQ(web_parse_params("?t=1&t=2").error, "t: given twice");
}

TEST(WebParams, ALongQueryIsRefusedBeforeItIsRead) {
  // Grows by four characters from nine, so it stops at 9 + 1022 * 4 = 4097, one over the limit.
  // Each item is a valid key, which leaves the length as the only fault.
  std::string q = "?keys=0:a";
  while (q.size() <= pc::WEB_QUERY_MAX) q += ",1:a";
  const pc::WebParamsResult r = web_parse_params(q);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the address's parameters are too long (more than 4096 characters)");
  // Cutting to 4096 leaves a partial item ",1:" at the end. Dropping back to the comma and then
  // removing it leaves 4093 characters of whole items, which must parse.
  q.resize(pc::WEB_QUERY_MAX);
  while (q.back() != ',') q.pop_back();
  q.pop_back();
  EXPECT_TRUE(web_parse_params(q).ok);
}

TEST(WebParams, MessagesShowOddBytesEscapedAndLongValuesCut) {
  // A raw control byte is refused like a bad escape, and the message shows it as the four
  // characters \x01.
  const pc::WebParamsResult bad_byte = web_parse_params("?demo=\x01");
  EXPECT_EQ(bad_byte.error, "demo: the value \"\\x01\" is badly encoded");
  // Of the 100 characters the message keeps the first 60 and adds "...".
  const pc::WebParamsResult long_value = web_parse_params("?clock=" + std::string(100, 'x'));
  EXPECT_EQ(long_value.error,
            "clock: expected real or virtual, got \"" + std::string(60, 'x') + "...\"");
}

}  // namespace
