// Whole runs through pc_run: exit paths, signals, the run-time services, the recorder and the
// determinism of virtual runs.
#include <signal.h>

#include <chrono>
#include <cstring>

#include "platform_test.h"

namespace {

using namespace platform_test;

// Google Test calls TearDown once, after the last test, so the scratch files of all tests stay on
// disk until then.
struct ScratchCleanup : ::testing::Environment {
  void TearDown() override { std::filesystem::remove_all(scratch_root()); }
};
// The initializer registers the environment before main starts the tests. Google Test takes
// ownership of the object, so it must not be deleted here.
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// --- exit and atexit ------------------------------------------------------------------------

std::string g_order;
// Each handler adds its own digit, so g_order records which handlers ran and in what order: "21"
// means the last registered ran first.
void first_registered() { g_order += "1"; }
void second_registered() { g_order += "2"; }

TEST(Exit, PcExitRunsAtexitHandlersLastFirstAndUnwinds) {
  ASSERT_TRUE(fresh());
  g_order.clear();
  // run_guarded catches the unwinding that pc_exit starts and returns its status. The lambda needs
  // the explicit int, since it has no return statement to deduce a type from.
  int status = pc::run_guarded([]() -> int {
    pc_atexit(first_registered);
    pc_atexit(second_registered);
    pc_exit(9);
  });
  EXPECT_EQ(status, 9);
  EXPECT_EQ(g_order, "21");
}

int returning_main(int, char**) {
  pc_atexit(first_registered);
  pc_atexit(second_registered);
  return 5;
}

// Registers one handler only, so its result "1" differs from the "21" of returning_main.
int exiting_main(int, char**) {
  pc_atexit(first_registered);
  pc_exit(4);
}

TEST(Exit, ReturnAndExitBothRunTheHandlers) {
  g_order.clear();
  EXPECT_EQ(run_program("demo1", returning_main, {}), 5);
  EXPECT_EQ(g_order, "21");
  g_order.clear();
  EXPECT_EQ(run_program("demo1", exiting_main, {}), 4);
  // A handler still registered from the run before would add its digit here, so this also shows
  // that each run starts with an empty list.
  EXPECT_EQ(g_order, "1");
}

// Leaves one XMS handle and one far block allocated. Interrupt 2Fh with AX=4310h returns the XMS
// driver's entry point in ES:BX, and calling it with AH=09h allocates DX kilobytes, here 10.
int leaking_main(int, char**) {
  pc_regs r{};
  r.ax = 0x4310;
  pc_int86(0x2F, &r);
  // pc_call_far takes the far address as one number, with the segment in the high 16 bits and the
  // offset in the low 16.
  uint32_t entry = static_cast<uint32_t>(r.es) << 16 | r.bx;
  r = pc_regs{};
  r.ax = 0x0900;
  r.dx = 10;
  pc_call_far(entry, &r);
  farmalloc(64000);
  return 0;
}

// Leftovers are reported on the error stream but do not change the status, which stays 0. Each
// kind of memory gives one line, and the lines can still be read from the machine after the run.
TEST(Exit, LeftoversAreReportedByTheRun) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program("demo1", leaking_main, {}), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("xms: 1 handle(s) still allocated at exit: 1 (10 KB)\n"), std::string::npos);
  EXPECT_NE(err.find("far heap: 1 block(s) still allocated at exit: 0450:0000 (64000 bytes)\n"),
            std::string::npos);
  EXPECT_EQ(pc::machine().leftover_lines.size(), 2u);
}

// --- signals ----------------------------------------------------------------------------------

int g_signal = 0;
void note_signal(int sig) { g_signal = sig; }

// pc_signal returns the handler it replaces. Delivery puts the default back before it calls the
// handler, so a handler that is to stay must install itself again.
TEST(Signals, RaisedSignalRunsTheHandlerOnceReset) {
  ASSERT_TRUE(fresh());
  g_signal = 0;
  EXPECT_EQ(pc_signal(PC_SIGINT, note_signal), PC_SIG_DFL);
  EXPECT_EQ(pc_raise(PC_SIGINT), 0);
  EXPECT_EQ(g_signal, PC_SIGINT);
  EXPECT_EQ(pc_signal(PC_SIGINT, PC_SIG_IGN), PC_SIG_DFL);  // reset before the call
  EXPECT_EQ(pc_raise(PC_SIGINT), 0);
  EXPECT_EQ(pc_signal(0, note_signal), PC_SIG_ERR);
  EXPECT_NE(pc_raise(99), 0);
}

// The host interrupt is only noted when it arrives. The handler runs inside the next platform
// call, here kbhit, so a program that makes no platform calls would not see it.
TEST(Signals, HostInterruptRaisesSigintAtTheNextPlatformCall) {
  ASSERT_TRUE(fresh());
  g_signal = 0;
  pc_signal(PC_SIGINT, note_signal);
  pc::raise_host_interrupt();
  EXPECT_EQ(g_signal, 0);
  kbhit();
  EXPECT_EQ(g_signal, PC_SIGINT);
}

TEST(SignalsDeath, AbortWithoutHandlerExitsThree) {
  ASSERT_TRUE(fresh());
  EXPECT_EXIT(pc_abort(), ::testing::ExitedWithCode(3), "Abnormal program termination");
  // The handler returns, and pc_abort still ends the program with status 3. EXPECT_EXIT runs its
  // statement in a child process, so this test goes on afterwards.
  pc_signal(PC_SIGABRT, note_signal);
  EXPECT_EXIT(pc_abort(), ::testing::ExitedWithCode(3), "Abnormal program termination");
}

// No platform call comes between the two interrupts, so the first is still waiting when the second
// arrives. That ends the process at once, which gives the user a way out of a program that has
// stopped polling. The status is 128 + 2, the shell's form for SIGINT.
TEST(SignalsDeath, SecondHostInterruptWhilePendingEndsAtOnce) {
  ASSERT_TRUE(fresh());
  EXPECT_EXIT(
      {
        pc::raise_host_interrupt();
        pc::raise_host_interrupt();
      },
      ::testing::ExitedWithCode(130), "interrupted twice");
}

TEST(SignalsDeath, DefaultSigintEndsTheProgram) {
  ASSERT_TRUE(fresh());
  EXPECT_EXIT(pc_raise(PC_SIGINT), ::testing::ExitedWithCode(130), "interrupted");
}

// Prints the number it was given, so the death tests can match both the signal and the fact that
// the program's own handler ran.
void fault_handler(int sig) {
  pc_eprintf("caught %d\n", sig);
  pc_exit(1);
}

int faulting_main(int, char**) {
  pc_signal(PC_SIGSEGV, fault_handler);
  // This is the host's raise, not pc_raise: the signal must pass through the platform's host
  // handler to get to fault_handler.
  raise(SIGSEGV);
  return 0;
}

int unhandled_fault_main(int, char**) {
  raise(SIGFPE);
  return 0;
}

int interrupted_main(int, char**) {
  pc_signal(PC_SIGINT, fault_handler);
  kill(getpid(), SIGINT);
  // The loop has no exit of its own. It ends when kbhit delivers the interrupt and fault_handler
  // calls pc_exit.
  for (;;) kbhit();
}

TEST(SignalsDeath, HostFaultsReachTheProgramsHandler) {
  EXPECT_EXIT(run_program("demo1", faulting_main, {}), ::testing::ExitedWithCode(1), "caught 11");
  EXPECT_EXIT(run_program("demo1", unhandled_fault_main, {}), ::testing::ExitedWithCode(1),
              "demo1: fatal host signal SIGFPE");
  // Here pc_exit unwinds and run_program returns the status, so std::exit must turn it into the
  // exit the death test waits for. In the two fault cases above, the process ends inside
  // run_program.
  EXPECT_EXIT(std::exit(run_program("demo1", interrupted_main, {})), ::testing::ExitedWithCode(1),
              "caught 2");
}

// --- run-time services ------------------------------------------------------------------------

TEST(Runtime, RandIsTheClassicLcgAndSeedOverridesSrand) {
  ASSERT_TRUE(fresh());
  // A fresh machine starts from seed 1, as the repeat after pc_srand(1) shows. The first draw is
  // (1 * 1103515245 + 12345) / 65536 mod 32768 = 16838.
  EXPECT_EQ(pc_rand(), 16838);
  EXPECT_EQ(pc_rand(), 5758);
  pc_srand(1);
  EXPECT_EQ(pc_rand(), 16838);
  ASSERT_TRUE(fresh({"--seed=1"}));
  // With --seed given, the program's own seed is ignored and the sequence of seed 1 comes out
  // again.
  pc_srand(12345);
  EXPECT_EQ(pc_rand(), 16838);
}

// The bulk calls must give what the same number of pc_rand calls gives and leave the generator in
// the same state. Each side starts from a fresh machine, so both draw from the same seed.
TEST(Runtime, RandBytesAndValuesAreTheDrawsOfSoManyRandCalls) {
  for (const uint8_t mask : {uint8_t(3), uint8_t(0xFF)}) {
    ASSERT_TRUE(fresh());
    uint8_t want[300];
    for (uint8_t& b : want) b = static_cast<uint8_t>(0x40 | (pc_rand() & mask));
    const int next = pc_rand();
    ASSERT_TRUE(fresh());
    // 300 bytes of data with one guard byte at each end, which must stay 0. The counts below add
    // up to 300.
    uint8_t got[302] = {};
    // Counts on both sides of the four-at-a-time path, each taking on where the last left off.
    uint32_t at = 0;
    for (const uint32_t n : {0u, 1u, 3u, 7u, 8u, 9u, 13u, 259u}) {
      pc_rand_bytes(got + 1 + at, n, 0x40, mask);
      at += n;
    }
    ASSERT_EQ(at, 300u);
    EXPECT_EQ(0, std::memcmp(want, got + 1, sizeof want)) << "mask " << int(mask);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[301], 0);  // nothing past the count
    // The next draw matches only if the bulk calls used exactly one draw per byte, with none
    // fetched ahead and lost.
    EXPECT_EQ(pc_rand(), next);
  }
  ASSERT_TRUE(fresh());
  int want[50];
  for (int& v : want) v = pc_rand();
  const int after = pc_rand();
  ASSERT_TRUE(fresh());
  int got[52] = {};
  uint32_t at = 0;
  for (const uint32_t n : {0u, 1u, 3u, 7u, 8u, 9u, 22u}) {
    pc_rand_values(got + 1 + at, n);
    at += n;
  }
  ASSERT_EQ(at, 50u);
  EXPECT_EQ(0, std::memcmp(want, got + 1, sizeof want));
  EXPECT_EQ(got[51], 0);
  EXPECT_EQ(pc_rand(), after);
}

TEST(Runtime, VirtualTimeOfDayIsFixedPlusEmulatedTime) {
  ASSERT_TRUE(fresh());
  EXPECT_EQ(pc_time(), 800971200u);
  // The extra millisecond takes the clock clearly past the second whole second, so the result is 2
  // higher and does not hang on an exact boundary.
  run_until(2 * PS_PER_SECOND + PS_PER_MS);
  EXPECT_EQ(pc_time(), 800971202u);
}

// The second argument is a mask of the bits to change, so a mask of 0 only reads. Clearing the low
// six bits of 0x037F gives 0x0340, and setting them again restores it.
TEST(Runtime, ControlWordIsKept) {
  ASSERT_TRUE(fresh());
  EXPECT_EQ(pc_control87(0, 0), 0x037F);
  EXPECT_EQ(pc_control87(0x0000, 0x003F), 0x0340);
  EXPECT_EQ(pc_control87(0x003F, 0x003F), 0x037F);
}

TEST(Runtime, TraceLinesGoToTheErrorStreamOnly) {
  ASSERT_TRUE(fresh({"--trace"}));
  EXPECT_TRUE(pc_tracing());
  ::testing::internal::CaptureStderr();
  pc_trace_scene(3, 1234);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "trace: scene 3 at tick 1234\n");
  // A fresh machine without the option must be silent again, so the tracing flag may not carry
  // over from the machine before.
  ASSERT_TRUE(fresh());
  ::testing::internal::CaptureStderr();
  pc_trace_scene(3, 1234);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Runtime, ConsoleGoesToTheHostAndTheScreen) {
  ASSERT_TRUE(fresh());
  ::testing::internal::CaptureStdout();
  pc_printf("AB%d\nC", 7);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AB7\nC");
  // Text memory holds a character and an attribute byte per cell, so characters are at even
  // offsets. A row of 80 cells takes 160 bytes, and 164 reach two cells into the second row.
  uint8_t text[164];
  pc_vmem_read(0xB800, 0, text, sizeof text);
  EXPECT_EQ(text[0], 'A');
  EXPECT_EQ(text[2], 'B');
  EXPECT_EQ(text[4], '7');
  EXPECT_EQ(text[160], 'C');  // LF went to the start of the next row
}

TEST(Runtime, UnknownPortsAreCountedAndReadFF) {
  ASSERT_TRUE(fresh());
  uint32_t before = pc_unknown_port_count();
  outp(0x61, 3);
  EXPECT_EQ(inp(0x2F8), 0xFF);
  // The write to 61h and the read of 2F8h count one each.
  EXPECT_EQ(pc_unknown_port_count(), before + 2);
  // An unknown port still costs emulated time: each access takes 500 ns here, like other port
  // accesses.
  ps_t t = pc_now_ps();
  inp(0x2F8);
  EXPECT_EQ(pc_now_ps() - t, 500 * PS_PER_NS);
}

// --- a small demo-like program: recorder and determinism -------------------------------------

int g_ticks = 0;
void opl(uint8_t reg, uint8_t value) {
  outp(0x388, reg);
  outp(0x389, value);
}
// Writes a note change on ticks 1, 41, 81 and so on. Bit 5 of register B0h is the key-on: tick 1
// writes 0x11 (off), tick 41 writes 0x31 (on), tick 81 is off again. The final write to port 20h
// ends the interrupt, without which no further tick would arrive.
void demo_isr() {
  g_ticks++;
  if (g_ticks % 40 == 1) {
    opl(0xA0, static_cast<uint8_t>(0x40 + g_ticks % 97));
    opl(0xB0, static_cast<uint8_t>((g_ticks / 40) % 2 ? 0x31 : 0x11));
  }
  outp(0x20, 0x20);
}

int demo_main(int, char**) {
  g_ticks = 0;
  pc_printf("press any key to start demo\n");
  getch();
  pc_regs r{};
  r.ax = 0x13;
  pc_int86(0x10, &r);
  // Nine setup writes for channel 0. Register 40h gets 0x3F, which silences the modulator, and C0h
  // gets 1, so the carrier is heard directly.
  for (uint8_t reg : {0x20, 0x23, 0x40, 0x43, 0x60, 0x63, 0x80, 0x83, 0xC0})
    opl(reg, reg == 0x40                 ? 0x3F
             : reg >= 0x60 && reg < 0x80 ? 0xF0
             : reg >= 0x80 && reg < 0xC0 ? 0x77
                                         : 1);
  pc_isr old = pc_getvect(8);
  pc_setvect(8, demo_isr);
  // Timer channel 0, low byte then high byte: the divisor 0x04A9 is 1193, about 1000 ticks per
  // second. The routine is installed first, so it sees the fast ticks from the start.
  outp(0x43, 0x36);
  outp(0x40, 0xA9);
  outp(0x40, 0x04);
  pc_demo_running();
  // Under the virtual clock pc_time starts from a fixed value, so this seed repeats from run to
  // run. Under the real clock a test must pass --seed to get the same noise.
  pc_srand(pc_time());
  std::vector<uint8_t> frame(64000);
  for (;;) {
    // kbhit comes first because getch would wait for a key. Only 27, the esc key, ends the loop,
    // and other keys are read and dropped.
    if (kbhit() && getch() == 27) break;
    // First let a retrace already under way finish, then wait for the next to begin. With one loop
    // alone, a fast pass could draw twice in the same retrace.
    while (inp(0x3DA) & 8) {}
    while (!(inp(0x3DA) & 8)) {}
    // The tick is read once, so the whole picture and its palette belong to the same moment even
    // if ticks arrive while they are built.
    int t = g_ticks, noise = pc_rand();
    for (int i = 0; i < 64000; i++)
      frame[i] = static_cast<uint8_t>((i % 320 + t) ^ (i / 320) ^ noise);
    outp(0x3C8, 0);
    for (int i = 0; i < 768; i++) outp(0x3C9, static_cast<uint8_t>((i + t) & 63));
    pc_vmem_write(0xA000, 0, frame.data(), 64000);
  }
  // Undo in order: the slow timer rate first, then the old interrupt routine, then 0 to all 256
  // chip registers to silence it, then text mode.
  outp(0x43, 0x36);
  outp(0x40, 0xFF);
  outp(0x40, 0xFF);
  pc_setvect(8, old);
  for (int reg = 0; reg < 256; reg++) opl(static_cast<uint8_t>(reg), 0);
  r.ax = 0x03;
  pc_int86(0x10, &r);
  return 0;
}

// A directory is walked in no fixed order, so the names are sorted. They are kept without their
// path, so the lists of two directories can be compared.
std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes go through uint8_t because char may be signed and would spread its sign over the
// higher bits. The top byte is widened to unsigned before the shift, as 24 places could overflow
// an int.
uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(Recorder, WritesFramesIndexAndSound) {
  auto dir = temp_dir("rec");
  ASSERT_EQ(
      run_program("demo1", demo_main, {"--record=" + (dir / "out").string(), "--duration=0.3"}), 0);
  auto files = listing(dir / "out");
  // The underscore in the prefix matters: it keeps frames.csv out of the count.
  size_t pngs = std::count_if(files.begin(), files.end(),
                              [](const std::string& f) { return f.rfind("frame_", 0) == 0; });
  EXPECT_GE(pngs, 20u);  // 70 Hz for 0.3 s
  EXPECT_LE(pngs, 23u);
  EXPECT_EQ(files.front(), "audio.wav");
  std::string png = read_text(dir / "out" / "frame_000000.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::string csv = read_text(dir / "out" / "frames.csv");
  EXPECT_EQ(csv.rfind("file,retrace,time_us\nframe_000000.png,0,", 0), 0u) << csv.substr(0, 80);
  EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), pngs + 1);
  std::string wav = read_text(dir / "out" / "audio.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // A RIFF size leaves out the first 8 bytes of the file, and the data size leaves out the whole
  // 44-byte header. Both can only be right if they were filled in once the length was known.
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(le32(wav, 24), 48000u);
  EXPECT_EQ(le32(wav, 40), wav.size() - 44);
  // A frame is two 16-bit samples, 4 bytes. 0.3 s at 48000 Hz is 14400 frames, and 480 more allow
  // 10 ms for the shut-down.
  size_t frames = (wav.size() - 44) / 4;
  EXPECT_GE(frames, 14400u);  // the whole run, 0.3 s and the shut-down
  EXPECT_LE(frames, 14400u + 480);
}

TEST(Recorder, RecordFromSkipsTheStart) {
  auto dir = temp_dir("rec");
  ASSERT_EQ(run_program("demo1", demo_main,
                        {"--record=" + dir.string(), "--record-raw=" + (dir / "raw").string(),
                         "--record-from=0.2", "--duration=0.3"}),
            0);
  std::string csv = read_text(dir / "frames.csv");
  size_t first = csv.find('\n') + 1;
  std::string line = csv.substr(first, csv.find('\n', first) - first);
  // File numbers start at 0 with the recording, but retraces are counted from the start of the
  // run: 14 / 70 Hz = 0.2 s.
  EXPECT_EQ(line.rfind("frame_000000.png,14,", 0), 0u) << line;  // the 15th retrace, 0.2 s
  long us = std::stol(line.substr(line.rfind(',') + 1));
  EXPECT_GE(us, 200000);
  // The first picture must come within one retrace period, about 14.3 ms, of the requested start.
  EXPECT_LT(us, 200000 + 14300);
  size_t frames = (read_text(dir / "audio.wav").size() - 44) / 4;
  EXPECT_GE(frames, 4800u);
  EXPECT_LE(frames, 4800u + 480);
  std::string raw = read_text(dir / "raw" / "raw_000000.bin");
  // A 12-byte header, 768 bytes of palette and 320 * 200 pixels. The header holds the tag, the
  // video mode, and then width and height with the low byte first.
  ASSERT_EQ(raw.size(), 12u + 768 + 64000);
  EXPECT_EQ(raw.substr(0, 6), "PCRAW1");
  EXPECT_EQ(raw[6], 0x13);
  EXPECT_EQ(raw[7], 0);
  EXPECT_EQ(static_cast<uint8_t>(raw[8]) | static_cast<uint8_t>(raw[9]) << 8, 320);
  EXPECT_EQ(static_cast<uint8_t>(raw[10]) | static_cast<uint8_t>(raw[11]) << 8, 200);
  EXPECT_EQ(read_text(dir / "raw" / "raw_frames.csv").substr(0, 39),
            "file,retrace,time_us\nraw_000000.bin,14,");
}

// Both runs happen in one process, so state left behind by the first would show up as a difference
// in the second.
TEST(Determinism, TwoVirtualRunsGiveIdenticalOutput) {
  auto dir = temp_dir("det");
  for (const char* run : {"a", "b"}) {
    ASSERT_EQ(
        run_program(
            "demo1", demo_main,
            {"--record=" + (dir / run).string(), "--record-raw=" + (dir / run / "raw").string(),
             "--opl-log=" + (dir / run / "opl.log").string(), "--duration=0.4", "--clock=virtual"}),
        0);
  }
  auto files = listing(dir / "a");
  ASSERT_EQ(files, listing(dir / "b"));
  ASSERT_EQ(listing(dir / "a" / "raw"), listing(dir / "b" / "raw"));
  EXPECT_GT(files.size(), 25u);
  for (const std::string& f : files) {
    // This entry is a directory, not a file. Its contents are compared in the loop below.
    if (f == "raw") continue;
    EXPECT_EQ(read_text(dir / "a" / f), read_text(dir / "b" / f)) << f;
  }
  for (const std::string& f : listing(dir / "a" / "raw"))
    EXPECT_EQ(read_text(dir / "a" / "raw" / f), read_text(dir / "b" / "raw" / f)) << f;
  std::string log = read_text(dir / "a" / "opl.log");
  // The setup writes 9 registers and the shut-down 256, so a longer log shows that the interrupt
  // routine wrote notes too.
  EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 256 + 9);
  std::string wav = read_text(dir / "a" / "audio.wav");
  // Two silent files would be equal as well, so at least one byte after the header must not be 0.
  bool sound = false;
  for (size_t i = 44; i < wav.size() && !sound; i++) sound = wav[i] != 0;
  EXPECT_TRUE(sound);
}

TEST(Determinism, RealClockShowsTheFramesOfAVirtualRun) {
  auto dir = temp_dir("clock");
  auto start = std::chrono::steady_clock::now();
  for (const char* clock : {"real", "virtual"}) {
    // --keys=0:space answers the prompt at once in both runs, and --seed=5 gives both the same
    // noise whatever pc_time returns.
    ASSERT_EQ(run_program("demo1", demo_main,
                          {"--record=" + (dir / clock).string(), "--clock=" + std::string(clock),
                           "--keys=0:space", "--seed=5", "--duration=0.25"}),
              0);
    // The real run comes first, so the time since start is its time alone. It must last about the
    // 250 ms asked for, with 5 ms of tolerance.
    if (std::string(clock) == "real") {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(245));
    }
  }
  auto files = listing(dir / "real");
  ASSERT_EQ(files, listing(dir / "virtual"));
  // Every file is compared byte for byte, so the retrace times in frames.csv and the sound must
  // match too, not only the pictures.
  for (const std::string& f : files)
    EXPECT_EQ(read_text(dir / "real" / f), read_text(dir / "virtual" / f)) << f;
}

}  // namespace
