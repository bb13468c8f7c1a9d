// Which front ends a run gets: a window with sound on the real clock when there is a display;
// --headless and captures never open one; without a display the program records itself to
// "<program>.mp4", or runs headless saying why. A real-time run with a window and the same
// scripted keys shows the same frames as a virtual one.
#include <filesystem>

#include <gtest/gtest.h>

#include "frontends_test.h"
#include "sdl_audio.h"
#include "sdl_window.h"
#include "video_file.h"

namespace {

using namespace ft;

// Checks which window, sound, clock and video file a run ends up with, and that the choice of
// clock leaves the frames unchanged. Some tests run a body inside this process through
// run_in_process, where look() samples the machine and SDL state into a Seen while the run is
// live; the others start the real programs as children and judge them by exit status, output and
// files left behind. Near the end, keyed_program and tick_isr supply a small deterministic picture
// source, which is run once on the real clock and once on the virtual one, with a FrameLog
// collecting each run's frames for comparison.
struct Seen {
  bool interactive = false, window = false, sound = false;
  pc::ClockMode clock = pc::ClockMode::unset;
};

// Must be called from within a run's body, since it reads the state of the current machine. The &&
// matters: info.open and stats.open are consulted only when the query before them reports success,
// otherwise the answer is false.
Seen look() {
  Seen s;
  pc::Machine& m = pc::machine();
  s.interactive = m.kb.interactive_fe;
  s.clock = m.clock;
  pc::SdlWindowInfo info;
  s.window = pc::sdl_window_info(&info) && info.open;
  pc::SdlAudioStats stats;
  s.sound = pc::sdl_audio_stats(&stats) && stats.open;
  return s;
}

TEST(Choice, WithADisplayTheRunGetsAWindowAndSoundOnTheRealClock) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  // SDL's dummy audio driver opens without a sound card, so the sound expectations hold on a
  // machine that has none.
  EnvOverride audio({{"SDL_AUDIODRIVER", std::string("dummy")}});
  struct Case {
    std::vector<std::string> options;
    bool window, sound;
    pc::ClockMode clock;
  };
  TempDir dir("choice");
  // The clock and the window are chosen separately: --clock=virtual keeps the window but loses the
  // sound, while --headless with --clock=real keeps the real clock and opens neither. Both kinds
  // of capture behave like plain --headless.
  const std::vector<Case> cases = {
      {{}, true, true, pc::ClockMode::real},
      {{"--fullscreen"}, true, true, pc::ClockMode::real},
      {{"--clock=virtual"}, true, false, pc::ClockMode::virtual_},
      {{"--headless"}, false, false, pc::ClockMode::virtual_},
      {{"--headless", "--clock=real"}, false, false, pc::ClockMode::real},
      {{"--record=" + (dir / "rec")}, false, false, pc::ClockMode::virtual_},
      {{"--record-raw=" + (dir / "raw")}, false, false, pc::ClockMode::virtual_},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    Seen seen;
    pc::SdlWindowInfo info;
    bool fullscreen = false;
    // The body fills seen and fullscreen by reference while the run is live; the checks below read
    // them after it has ended.
    ASSERT_EQ(run_in_process(
                  "demo1",
                  [&] {
                    seen = look();
                    if (pc::sdl_window_info(&info)) fullscreen = info.fullscreen;
                    return 0;
                  },
                  c.options),
              0);
    EXPECT_EQ(seen.window, c.window);
    EXPECT_EQ(seen.interactive, c.window);
    EXPECT_EQ(seen.sound, c.sound);
    EXPECT_EQ(seen.clock, c.clock);
    if (c.window) {
      // Checked in both directions: the --fullscreen case must be full screen and the other
      // windowed cases must not be.
      EXPECT_EQ(fullscreen, c.options.size() == 1 && c.options[0] == "--fullscreen");
    }
  }
}

TEST(Choice, WithoutADisplayTheProgramRecordsItself) {
  if (pc::video_file_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir cwd("nodisplay");
  tc::run_result r = tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--duration=1"},
                              .env = kNoDisplay,
                              .cwd = cwd.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string file = cwd / "demo1.mp4";
  EXPECT_NE(r.err.find("demo1: no window can be opened (no display (neither DISPLAY nor "
                       "WAYLAND_DISPLAY is set)): recording the run to " +
                       file + ": 1 s of the demo, about "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("demo1: video written to " + file), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("press any key to start demo"), std::string::npos);
  // ffprobe prints one codec type per line, so the exact match demands one video stream followed
  // by one audio stream and nothing else.
  tc::run_result probe =
      tc::run({.argv = {"/usr/bin/env", "ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_type", "-of", "csv=p=0", file}});
  EXPECT_EQ(probe.out, "video\naudio\n") << probe.err;
}

TEST(Choice, WithoutADisplayOrFfmpegTheProgramRunsHeadlessAndSaysWhy) {
  TempDir cwd("noffmpeg");
  tc::env_changes env = kNoDisplay;
  // Hides ffmpeg even where it is installed, so this test needs no skip. The change is made to a
  // copy, leaving kNoDisplay as it was for the other tests.
  env["PATH"] = "/nonexistent";
  tc::run_result r = tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--duration=1"},
                              .env = env,
                              .cwd = cwd.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("demo1: no window can be opened (no display (neither DISPLAY nor "
                       "WAYLAND_DISPLAY is set)), and recording a video needs ffmpeg, which is "
                       "not installed (install it, e.g. \"apt-get install ffmpeg\"): running "
                       "headless\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST(Choice, WhenSdlCannotOpenAWindowTheProgramRecordsItself) {
  if (pc::video_file_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir cwd("nosdl");
  tc::run_result r =
      tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--duration=0.5"},
               .env = {{"DISPLAY", std::string(":9999")}, {"SDL_VIDEODRIVER", std::string("x11")}},
               .cwd = cwd.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("demo1: no window can be opened (cannot start SDL video: "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::exists(cwd / "demo1.mp4"));
}

TEST(Choice, AProgramThatNeverEndsIsRecordedWithoutADisplayForAsLongAsItsDurationSays) {
  if (pc::video_file_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir cwd("demo2");
  tc::run_result r = tc::run({.argv = {demo2_path(), "--data=" + data_dir(), "--duration=0.5"},
                              .env = kNoDisplay,
                              .cwd = cwd.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The half second asked for is announced as "1 s".
  EXPECT_NE(r.err.find("demo2: no window can be opened (no display (neither DISPLAY nor "
                       "WAYLAND_DISPLAY is set)): recording the run to " +
                       (cwd / "demo2.mp4") + ": 1 s of the demo, about "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::exists(cwd / "demo2.mp4"));
}

// Frames that depend on the timer interrupt and on scripted keys.
volatile int g_ticks = 0;
// The write of 0x20 to port 0x20 tells the interrupt controller that the interrupt is finished;
// without it no further timer ticks would arrive and keyed_program would never leave its loop.
void tick_isr() {
  g_ticks = g_ticks + 1;
  outp(0x20, 0x20);
}

int keyed_program() {
  // The counter outlives a run: the second run in this process would otherwise start at 120 and
  // skip its loop.
  g_ticks = 0;
  set_mode(0x13);
  uint8_t pal[768];
  // VGA palette components have six bits, hence the mask to 0..63.
  for (int i = 0; i < 768; i++) pal[i] = static_cast<uint8_t>(i & 63);
  load_palette(pal, 256);
  pc_isr old = pc_getvect(8);
  pc_setvect(8, tick_isr);
  outp(0x43, 0x36);
  outp(0x40, 0x9B);  // 1193182 / 0x2E9B: about 100 Hz
  outp(0x40, 0x2E);
  uint8_t colour = 1;
  std::vector<uint8_t> row(320);
  int line = 0;
  // 120 ticks at about 100 Hz make a run of about 1.2 s, long enough for the last scripted key at
  // 900 ms.
  while (g_ticks < 120) {
    if (kbhit()) colour = static_cast<uint8_t>(getch());
    // Read once per row, because the interrupt may raise g_ticks while the row is being filled.
    int t = g_ticks;
    // The first t bytes get colour + 64 and the rest plain colour: at tick 50 after the key 'a'
    // (97), 50 bytes of 161 and then 270 of 97.
    for (int x = 0; x < 320; x++)
      row[static_cast<size_t>(x)] = static_cast<uint8_t>(colour + (x < t ? 64 : 0));
    pc_vmem_write(0xA000, static_cast<uint16_t>((line % 200) * 320), row.data(), 320);
    line++;
  }
  // A divisor of 0 counts as 65536, the PC's default of about 18.2 Hz, so the old handler gets its
  // usual rate back.
  outp(0x43, 0x36);
  outp(0x40, 0);
  outp(0x40, 0);
  pc_setvect(8, old);
  return 0;
}

TEST(Choice, ARealTimeRunShowsTheSameFramesAsAVirtualOne) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  EnvOverride audio({{"SDL_AUDIODRIVER", std::string("dummy")}});
  const std::string keys = "--keys=0:space,300:a,650:z,900:q";
  std::vector<FrameLog::Entry> real, virt;
  Seen real_seen;
  ASSERT_EQ(run_in_process("demo1",
                           [&] {
                             real_seen = look();
                             // Added before the program starts, so that the log covers its frames
                             // from the beginning.
                             pc::add_front_end(std::make_unique<FrameLog>(&real));
                             return keyed_program();
                           },
                           {keys}),
            0);
  ASSERT_EQ(run_in_process("demo1",
                           [&] {
                             pc::add_front_end(std::make_unique<FrameLog>(&virt));
                             return keyed_program();
                           },
                           {keys, "--headless"}),
            0);
  // Without these two checks the comparison could pass on two runs that were both headless or both
  // virtual.
  EXPECT_TRUE(real_seen.window);
  EXPECT_EQ(real_seen.clock, pc::ClockMode::real);
  // Two empty logs would compare equal; 1.2 s of mode 0x13 at about 70 Hz should give some 84
  // frames.
  ASSERT_GT(virt.size(), 70u);
  EXPECT_EQ(real, virt);
}

TEST(Choice, TheRealProgramOnTheRealClockRecordsTheSameFrames) {
  TempDir dir("realclock");
  // Seed, keys and duration are fixed here, so the two recordings differ only in clock and output
  // folder.
  auto record = [&](const std::string& clock, const std::string& out) {
    return tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--seed=5",
                             "--keys=0:space,700:s", "--duration=1.5", clock, "--record=" + out}});
  };
  tc::run_result a = record("--clock=real", dir / "real");
  tc::run_result b = record("--clock=virtual", dir / "virtual");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  std::string csv = read_text(dir / "real/frames.csv");
  ASSERT_EQ(csv, read_text(dir / "virtual/frames.csv"));
  EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 90);
  // Counts the differing pictures rather than stopping at the first, so a failure shows how
  // widespread the difference is.
  int differ = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "real"))
    if (e.path().extension() == ".png" &&
        read_bytes(e.path().string()) !=
            read_bytes((dir / "virtual/") + e.path().filename().string()))
      differ++;
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(read_bytes(dir / "real/audio.wav"), read_bytes(dir / "virtual/audio.wav"));
}

}  // namespace
