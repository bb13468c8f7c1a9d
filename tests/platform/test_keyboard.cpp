// The BIOS keyboard buffer, conio's kbhit/getch, INT 16h and the scripted keys.
#include "platform_test.h"
#include "us_keys.h"

namespace {

using namespace platform_test;

// Feeds keys to the machine from a timed script, from direct pushes and from the end of a run, and
// reads them back through kbhit, getch and INT 16h. Polling with kbhit lets emulated time creep
// forward, while getch goes straight to the moment the next key is due. pc_demo_running changes
// what the end of a run means: before it the process exits, after it the program reads Escape. The
// key parser is also tested alone, without a machine.
TEST(Keyboard, ScriptDeliversKeysAtTheirTimes) {
  ASSERT_TRUE(fresh({"--keys=0:x,1500:esc"}));
  EXPECT_TRUE(kbhit());
  EXPECT_EQ(getch(), 'x');
  EXPECT_FALSE(kbhit());
  while (!kbhit()) {}
  ps_t t = pc_now_ps();
  EXPECT_GE(t, 1500 * PS_PER_MS);
  EXPECT_LE(t, 1500 * PS_PER_MS + 10 * PS_PER_US);  // one pass, plus the BIOS ticks' costs
  EXPECT_EQ(getch(), 27);
}

TEST(Keyboard, GetchWaitsUntilTheKeyComes) {
  ASSERT_TRUE(fresh({"--keys=250:a"}));
  EXPECT_EQ(getch(), 'a');
  // The time is exact because getch moves the clock to the key's due time and no further, with no
  // polling passes to overshoot it.
  EXPECT_EQ(pc_now_ps(), 250 * PS_PER_MS);
}

struct ExtendedCase {
  const char* script;
  int scan;
};

TEST(Keyboard, ExtendedKeysReadAsZeroThenTheScanCode) {
  const ExtendedCase cases[] = {{"--keys=0:up", 0x48},   {"--keys=0:down", 0x50},
                                {"--keys=0:left", 0x4B}, {"--keys=0:right", 0x4D},
                                {"--keys=0:f1", 0x3B},   {"--keys=0:f10", 0x44},
                                {"--keys=0:f12", 0x86}};
  for (const ExtendedCase& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(fresh({c.script}));
    EXPECT_EQ(getch(), 0);
    // The scan code is still to be read, so kbhit has to stay true between the two halves.
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), c.scan);
    EXPECT_FALSE(kbhit());
  }
}

TEST(Keyboard, Int16ReturnsScanAndAscii) {
  ASSERT_TRUE(fresh({"--keys=0:enter,0:A"}));
  pc_regs r{};
  // Function 01h only looks at the key, so the 00h read after it must return the same word: scan
  // code 1C in the high byte, CR (0D) in the low one.
  r.ax = 0x0100;
  pc_int86(0x16, &r);
  EXPECT_EQ(r.flags & 0x40, 0);  // ZF clear: a key waits
  EXPECT_EQ(r.ax, 0x1C0D);
  r.ax = 0x0000;
  pc_int86(0x16, &r);
  EXPECT_EQ(r.ax, 0x1C0D);
  r.ax = 0x0000;
  pc_int86(0x16, &r);
  EXPECT_EQ(r.ax, 0x1E41);
  r.ax = 0x0100;
  pc_int86(0x16, &r);
  EXPECT_NE(r.flags & 0x40, 0);
  // Function 02h returns the shift state in AL; starting from FF shows that the call really writes
  // it.
  r.ax = 0x02FF;
  pc_int86(0x16, &r);
  EXPECT_EQ(r.ax & 0xFF, 0);
}

TEST(Keyboard, BufferHoldsFifteenKeys) {
  // All 17 keys are due at time 0; the first 15 fit, and f and g are lost.
  ASSERT_TRUE(
      fresh({"--keys=0:0,0:1,0:2,0:3,0:4,0:5,0:6,0:7,0:8,0:9,0:a,0:b,0:c,0:d,0:e,0:f,0:g"}));
  std::string got;
  while (kbhit()) got += static_cast<char>(getch());
  EXPECT_EQ(got, "0123456789abcde");
}

TEST(Keyboard, WithoutKeysOrSourceTheStartKeyIsSpace) {
  ASSERT_TRUE(fresh());
  EXPECT_EQ(getch(), ' ');
  EXPECT_EQ(pc_now_ps(), 0);
}

TEST(Keyboard, PushedKeysArriveAtTheNextCall) {
  // The script's own key is five seconds away, so a z read now can only come from the push.
  ASSERT_TRUE(fresh({"--keys=5000:q"}));
  pc::push_key('z', 0x2C);
  EXPECT_TRUE(kbhit());
  EXPECT_EQ(getch(), 'z');
}

// Writes to stderr because the death tests match their pattern against that stream.
void say_bye() { std::fprintf(stderr, "atexit ran\n"); }

TEST(KeyboardDeath, GetchWithNoKeyToComeEndsCleanly) {
  // The single x satisfies the first getch; the second has nothing left to wait for.
  ASSERT_TRUE(fresh({"--keys=0:x"}));
  EXPECT_EXIT(
      {
        pc_atexit(say_bye);
        getch();
        getch();
      },
      ::testing::ExitedWithCode(1),
      "pc: waiting for a key, but no key will come.*--keys.*\n.*atexit ran");
}

TEST(KeyboardDeath, DurationBeforeTheProgramRunsEndsAtOnce) {
  ASSERT_TRUE(fresh({"--duration=0.25"}));
  EXPECT_EXIT(
      {
        pc_atexit(say_bye);
        for (;;) kbhit();
      },
      ::testing::ExitedWithCode(0), "run ended at 0.250 s.*\n.*atexit ran");
}

TEST(Keyboard, DurationOnceRunningReadsAsEscapeAgainAndAgain) {
  ASSERT_TRUE(fresh({"--duration=0.5", "--keys=0:space"}));
  // Uses up the scripted space, so the keys read after the duration are not from the script.
  EXPECT_EQ(getch(), ' ');
  pc_demo_running();
  while (!kbhit()) {}
  EXPECT_GE(pc_now_ps(), 500 * PS_PER_MS);
  EXPECT_LT(pc_now_ps(), 500 * PS_PER_MS + 10 * PS_PER_US);
  EXPECT_EQ(getch(), 27);
  EXPECT_TRUE(kbhit());
  EXPECT_EQ(getch(), 27);
  EXPECT_EQ(getch(), 27);  // never waits again
}

TEST(Keyboard, QuitRequestOnceRunningReadsAsEscape) {
  ASSERT_TRUE(fresh({"--keys=0:space"}));
  pc_demo_running();
  pc::request_quit();
  EXPECT_TRUE(kbhit());
  EXPECT_EQ(getch(), 27);
}

TEST(KeyParsing, NamesAndCharacters) {
  struct Case {
    const char* name;
    uint8_t ascii, scan;
  };
  // Names such as "ESC" ignore case, but single characters keep theirs: s and S share scan code 1F
  // and differ in ASCII.
  const Case cases[] = {{"esc", 27, 0x01},   {"ESC", 27, 0x01}, {"space", ' ', 0x39},
                        {"enter", 13, 0x1C}, {"tab", 9, 0x0F},  {"backspace", 8, 0x0E},
                        {"s", 's', 0x1F},    {"S", 'S', 0x1F},  {"1", '1', 0x02},
                        {"t", 't', 0x14},    {"/", '/', 0x35},  {":", ':', 0x27}};
  for (const Case& c : cases) {
    uint8_t a = 0, s = 0;
    ASSERT_TRUE(pc::key_from_name(c.name, &a, &s)) << c.name;
    EXPECT_EQ(a, c.ascii) << c.name;
    EXPECT_EQ(s, c.scan) << c.name;
  }
  uint8_t a, s;
  EXPECT_FALSE(pc::key_from_name("f13", &a, &s));
  EXPECT_FALSE(pc::key_from_name("escape", &a, &s));
  EXPECT_FALSE(pc::key_from_name("", &a, &s));
}

TEST(KeyParsing, ScriptIsOrderedByTime) {
  std::vector<pc::ScriptKey> keys;
  std::string error;
  // Only the first colon separates time from key, so "0::" is a colon at time 0. The two keys at
  // 900 ms keep their written order, b before c.
  ASSERT_TRUE(pc::parse_key_script("900:b,100:a,900:c,0::", &keys, &error));
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].ascii, ':');
  EXPECT_EQ(keys[1].ascii, 'a');
  EXPECT_EQ(keys[2].ascii, 'b');
  EXPECT_EQ(keys[3].ascii, 'c');
  EXPECT_EQ(keys[3].time, 900 * PS_PER_MS);
  for (const char* bad : {"", "x", "10", "10:", "-5:a", "1:a,", "1:ab", "1.5:a"})
    EXPECT_FALSE(pc::parse_key_script(bad, &keys, &error)) << bad;
}

}  // namespace
