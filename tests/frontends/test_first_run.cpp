// The real programs as a new user meets them: started from any folder they find their assets
// (and say where), a missing asset names itself and its folder, a run without a display records
// itself without overwriting anything (demo2 until its music has ended), bad output paths are
// refused before anything starts, SIGTERM and SIGHUP end a run cleanly with the shell's
// statuses, the --opl-log ticks never run back, --help tells the keys and the window's title
// follows the run.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "demo_data.h"
#include "frontends_test.h"
#include "video_file.h"

// After gtest: the X11 headers define macros (None, Bool, Status) that gtest's names collide with.
#ifdef FE_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace ft;

std::string program_path(const std::string& name) {
  return name == "demo1" ? demo1_path() : demo2_path();
}

// The data folder beside the programs, as the programs name it.
std::string build_data() { return fs::canonical(demo1_path()).parent_path() / "data"; }

bool has_leftovers(const std::string& err) {
  return err.find("still allocated") != std::string::npos;
}

// A copy of the generated assets without one file.
void copy_data_without(const std::string& to, const std::string& missing) {
  tc::copy_tree(data_dir(), to);
  fs::remove(fs::path(to) / missing);
}

// A music file of three notes: a run of either program ends with it after a fraction of a second.
tc::bytes short_music() {
  return tc::imf_file(1, {{0x20, 0x01, 20}, {0xA0, 0x98, 20}, {0xB0, 0x31, 60}});
}

tc::run_result run(const std::vector<std::string>& argv, const tc::env_changes& env = {},
                   const std::string& cwd = {}, double timeout_s = 120) {
  return tc::run({.argv = argv, .env = env, .cwd = cwd, .timeout_s = timeout_s});
}

std::vector<std::string> streams_of(const std::string& file) {
  tc::run_result probe = run({"/usr/bin/env", "ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_type", "-of", "csv=p=0", file});
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = probe.out.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(probe.out.substr(start, nl - start));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Assets

TEST(FirstRun, FromAnEmptyFolderTheProgramsUseTheDataBesideThem) {
  for (const std::string name : {"demo1", "demo2"}) {
    SCOPED_TRACE(name);
    TempDir cwd("anywhere");
    tc::run_result r =
        run({program_path(name), "--headless", "--trace", "--duration=2"}, {}, cwd.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(name +
                         ": the working directory has no music.dat: using the data folder "
                         "beside the program, " +
                         build_data() + " (--data=DIR names another)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("press any key to start demo\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("trace: scene "), std::string::npos) << r.err;
    EXPECT_FALSE(has_leftovers(r.err)) << r.err;
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

TEST(FirstRun, AFolderWithTheAssetsIsUsedAsItIs) {
  TempDir cwd("own-data");
  tc::copy_tree(data_dir(), cwd.path());
  tc::run_result r = run({demo1_path(), "--headless", "--duration=1"}, {}, cwd.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("using the data folder"), std::string::npos) << r.err;
}

TEST(FirstRun, AMissingAssetNamesItselfAndItsFolderAfterTheDemosOwnMessage) {
  struct Case {
    std::string program, missing;
    bool with_data_option;  // else the working directory, which still has music.dat
    std::string demo_message;
    int status;
    std::string also_removed;  // demo2's own copy of the file, which it would read first
  };
  const Case cases[] = {
      {"demo1", "tornimp.obj", false, "done\nfailed to load & conv 3d model\n", 255, ""},
      {"demo2", "arkku.obj", true, "failed to load & conv 3d model\n", 255, ""},
      {"demo1", "music.dat", true, "open musa\n", 1, ""},
      {"demo2", "music.dat", true, "open musa\n", 1, "demo2/music.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " without " + c.missing);
    TempDir cwd("missing");
    TempDir data("partial");
    const std::string folder = c.with_data_option ? data.path() : cwd.path();
    copy_data_without(folder, c.missing);
    if (!c.also_removed.empty()) fs::remove(fs::path(folder) / c.also_removed);
    std::vector<std::string> argv = {program_path(c.program), "--headless", "--duration=1"};
    if (c.with_data_option) argv.push_back("--data=" + data.path());
    tc::run_result r = run(argv, {}, cwd.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    // The demo's own message is the last thing on stdout, exactly as it always was.
    ASSERT_GE(r.out.size(), c.demo_message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.demo_message.size()), c.demo_message) << r.out;
    const std::string line = c.program + ": \"" + c.missing + "\" is not in " +
                             fs::canonical(folder).string() +
                             ", the folder searched for the program's files (--data=DIR names the "
                             "folder with them)\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(has_leftovers(r.err)) << r.err;
  }
}

// ---------------------------------------------------------------------------------------------
// Without a display

TEST(FirstRun, ARecordingWithoutADisplayKeepsAnExistingFile) {
  if (pc::video_file_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir cwd("keep");
  tc::write_text(cwd / "demo1.mp4", "mine");
  tc::write_text(cwd / "demo1-1.mp4", "mine too");
  tc::run_result r =
      run({demo1_path(), "--data=" + data_dir(), "--duration=0.5"}, kNoDisplay, cwd.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(cwd / "demo1.mp4"), "mine");
  EXPECT_EQ(read_text(cwd / "demo1-1.mp4"), "mine too");
  const std::string file = fs::canonical(cwd.path()) / "demo1-2.mp4";
  std::regex said("demo1: no window can be opened \\(.*\\): recording the run to " + file +
                  ": 1 s of the demo, about [0-9]+ MB, about [0-9]+ s here \\(--duration=SECONDS "
                  "sets the length; --headless runs without recording\\)\n");
  EXPECT_TRUE(std::regex_search(r.err, said)) << r.err;
  EXPECT_EQ(streams_of(file), (std::vector<std::string>{"video", "audio"}));
}

TEST(FirstRun, TheWholeRunsEstimateIsWithinAFewPercentOfItsMeasuredSize) {
  // Without --duration the estimate is for the program's whole run; its size is held
  // against the whole recordings measured with the encoder settings of today (254 MB and
  // 365 MB), not against the program's own figure per second. Escape right after the start
  // keeps the recording itself short.
  if (pc::video_file_ffmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    std::string program, seconds;  // the whole run's length
    double measured_mb;
  };
  for (const Case& c : {Case{"demo1", "329", 254}, Case{"demo2", "330", 365}}) {
    SCOPED_TRACE(c.program);
    TempDir cwd("estimate");
    tc::run_result r =
        run({program_path(c.program), "--data=" + data_dir(), "--keys=0:space,1:esc"}, kNoDisplay,
            cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.err, m, std::regex(": " + c.seconds + " s of the demo, about ([0-9]+) MB")))
        << r.err;
    EXPECT_NEAR(std::stod(m[1]), c.measured_mb, 0.05 * c.measured_mb) << r.err;
  }
}

TEST(FirstRun, Demo2WithoutADisplayRunsUntilItsMusicHasEnded) {
  struct Case {
    std::string path;  // PATH: with or without ffmpeg
    std::string says;
    bool video;
  };
  std::vector<Case> cases = {
      {"/nonexistent",
       "which is not installed (install it, e.g. \"apt-get install ffmpeg\"): "
       "running headless until its music has ended\n",
       false}};
  if (!pc::video_file_ffmpeg().empty())
    cases.push_back({std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin",
                     ": recording one pass of its scenes, until its music has ended, to ", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir cwd("demo2");
    TempDir data("demo2-data");
    tc::write_demo_data(data.path(), short_music());
    auto env = kNoDisplay;
    env["PATH"] = c.path;
    tc::run_result r = run({demo2_path(), "--data=" + data.path(), "--trace"}, env, cwd.path(), 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trace: scene 7 at tick 0\n"), std::string::npos) << r.err;
    EXPECT_FALSE(has_leftovers(r.err)) << r.err;
    if (c.video) {
      const std::string file = fs::canonical(cwd.path()) / "demo2.mp4";
      EXPECT_NE(r.err.find("demo2: video written to " + file), std::string::npos) << r.err;
      EXPECT_EQ(streams_of(file), (std::vector<std::string>{"video", "audio"}));
    } else {
      EXPECT_TRUE(fs::is_empty(cwd.path()));
    }
  }
}

TEST(FirstRun, Demo2HeadlessOnTheVirtualClockEndsWithItsMusicUnlessToldOtherwise) {
  TempDir data("demo2-headless");
  tc::write_demo_data(data.path(), short_music());
  struct Case {
    std::vector<std::string> options;
    bool says_it_ends_with_the_music;
  };
  const Case cases[] = {
      {{"--headless"}, true},
      {{"--headless", "--duration=2"}, false},
      {{"--headless", "--keys=0:space,1500:esc"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir("demo2-log");
    std::vector<std::string> argv = {demo2_path(), "--data=" + data.path(),
                                     "--opl-log=" + (dir / "opl.log")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(argv.back());
    tc::run_result r = run(argv, {}, {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("the run ends when its music has ended") != std::string::npos,
              c.says_it_ends_with_the_music)
        << r.err;
    // The last line, the shut-down reset, carries the tick the run ended at: the music is over
    // after 100 ticks; --duration and Escape end the run later.
    std::string log = read_text(dir / "opl.log");
    ASSERT_GT(log.size(), 16u);
    const unsigned last =
        std::stoul(log.substr(log.rfind('\n', log.size() - 2) + 1, 8), nullptr, 16);
    if (c.says_it_ends_with_the_music) {
      EXPECT_GE(last, 100u);
      EXPECT_LT(last, 110u);
    } else {
      EXPECT_GT(last, 500u);
    }
  }
}

// demo2's own music (demo2/music.dat of the generated assets) is composed for its first pass and
// ends with it: a run that ends with the music ends at the very tick a longer run's chain comes
// back to scene 0, so a one-pass recording is the whole pass and no more.
TEST(FirstRun, Demo2sMusicEndsAtTheTickItsChainReturnsToTheTerminal) {
  TempDir dir("demo2-pass");
  const tc::run_result longer =
      run({demo2_path(), "--data=" + data_dir(), "--headless", "--trace", "--duration=335"}, {}, {},
          120);
  ASSERT_EQ(longer.status, 0) << longer.err;
  const std::regex back("trace: scene 6 at tick [0-9]+\ntrace: scene 0 at tick ([0-9]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(longer.err, m, back)) << longer.err;
  const unsigned pass_end = static_cast<unsigned>(std::stoul(m[1]));
  const tc::run_result one_pass =
      run({demo2_path(), "--data=" + data_dir(), "--headless", "--opl-log=" + (dir / "opl.log")},
          {}, {}, 120);
  ASSERT_EQ(one_pass.status, 0) << one_pass.err;
  const std::string log = read_text(dir / "opl.log");
  ASSERT_GT(log.size(), 16u);
  const unsigned last = std::stoul(log.substr(log.rfind('\n', log.size() - 2) + 1, 8), nullptr, 16);
  EXPECT_EQ(last, pass_end);
}

// ---------------------------------------------------------------------------------------------
// Output paths

TEST(FirstRun, BadOutputPathsAreRefusedBeforeAnythingStarts) {
  TempDir dir("paths");
  tc::write_text(dir / "plain", "a file");
  struct Case {
    std::string option, says;
  };
  const std::string missing = fs::canonical(dir.path()) / "a" / "b";
  const Case cases[] = {
      {"--record=" + (dir / "x.avi"),
       "x.avi\": .avi videos are not written; a video file ends in .mp4 or "
       ".mkv (H.264 and AAC) or .webm (AV1 and Opus), and any other name is a folder of PNG "
       "frames and a WAV"},
      {"--record=" + (dir / "x.AV1"), ".av1 videos are not written; a video file ends in .mp4"},
      {"--record=" + (dir / "x.mov"), ".mov videos are not written"},
      {"--record=" + (dir / "x.gif"), ".gif videos are not written"},
      {"--record=" + (dir / "a/b/c"), "--record: cannot create \"" + (dir / "a/b/c") + "\": \"" +
                                          missing +
                                          "\" does not exist (missing folders are never "
                                          "created: make it first, or name another)"},
      {"--record=" + (dir / "a/b/v.mp4"), "--record: cannot create \"" + (dir / "a/b/v.mp4") +
                                              "\": \"" + missing + "\" does not exist"},
      {"--record-raw=" + (dir / "a/b/raw"), "--record-raw: cannot create"},
      {"--opl-log=" + (dir / "a/b/f"),
       "--opl-log: cannot create \"" + (dir / "a/b/f") + "\": \"" + missing + "\" does not exist"},
      {"--opl-log=" + (dir / "plain/f"), "\" is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    tc::run_result r = run({demo1_path(), "--data=" + data_dir(), "--duration=1", c.option});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Nothing was made: not a folder of frames named x.avi, not a missing parent.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"plain"});
}

TEST(FirstRun, OnlyTheRecordFolderItselfIsMade) {
  TempDir dir("made");
  tc::run_result r =
      run({demo1_path(), "--data=" + data_dir(), "--duration=0.2", "--record=" + (dir / "frames"),
           "--record-raw=" + (dir / "frames/raw"), "--opl-log=" + (dir / "frames/opl.log")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "frames/audio.wav"));
  EXPECT_TRUE(fs::is_regular_file(dir / "frames/opl.log"));
  EXPECT_TRUE(fs::is_directory(dir / "frames/raw"));
}

// ---------------------------------------------------------------------------------------------
// Signals

TEST(FirstRun, TermAndHangUpEndTheRunWithTheShellsStatusesAndNothingLeft) {
  struct Case {
    std::string program;
    int signal;
    bool at_the_prompt;
    std::string says;
    int status;
  };
  const Case cases[] = {
      {"demo1", SIGTERM, true, "demo1: terminated\n", 143},
      {"demo1", SIGTERM, false, "demo1: terminated\n", 143},
      {"demo1", SIGHUP, true, "demo1: hang-up\n", 129},
      {"demo2", SIGTERM, true, "demo2: terminated\n", 143},
      {"demo2", SIGHUP, false, "demo2: hang-up\n", 129},
      // Ctrl+C stays the demo's own: its handler (installed at demo1's start-up and at demo2's
      // first scene) says "interrupted" and ends with 1; before it, the default action's 130.
      {"demo1", SIGINT, true, "interrupted\n", 1},
      {"demo2", SIGINT, true, "demo2: interrupted\n", 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " signal " + std::to_string(c.signal) +
                 (c.at_the_prompt ? " at the prompt" : " while running"));
    // The real clock, so that the program is still at the prompt (or in its first scene) when
    // the signal comes right after the prompt appears.
    bool sent = false;
    tc::run_result r = tc::run(
        {.argv = {program_path(c.program), "--headless", "--clock=real", "--data=" + data_dir(),
                  c.at_the_prompt ? "--keys=60000:space" : "--keys=0:space"},
         .timeout_s = 30,
         .on_output = [&](const std::string& out, const std::string&) {
           if (sent || out.find("press any key to start demo\n") == std::string::npos) return 0;
           sent = true;
           return c.signal;
         }});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(has_leftovers(r.err)) << r.err;
  }
}

// ---------------------------------------------------------------------------------------------
// --opl-log

TEST(FirstRun, TheOplLogTicksNeverRunBack) {
  for (const std::string name : {"demo1", "demo2"}) {
    SCOPED_TRACE(name);
    TempDir dir("opl");
    tc::run_result r = run({program_path(name), "--headless", "--data=" + data_dir(),
                            "--duration=12", "--opl-log=" + (dir / "opl.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    FILE* f = std::fopen((dir / "opl.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned> ticks;
    unsigned tick, reg, value;
    while (std::fscanf(f, "%x %x %x", &tick, &reg, &value) == 3) ticks.push_back(tick);
    std::fclose(f);
    ASSERT_GT(ticks.size(), 600u);
    EXPECT_EQ(ticks.front(), 0u) << "the reset before the clock starts";
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
    // The shut-down reset carries the tick the clock had reached: nearly 12 s at 560 Hz (the
    // loading and the prompt take a little of the 12 s).
    EXPECT_GT(ticks.back(), 11u * 560);
    EXPECT_LE(ticks.back(), 12u * 561);
    EXPECT_EQ(ticks[ticks.size() - 256], ticks.back());
  }
}

// ---------------------------------------------------------------------------------------------
// What the user is told: --help, and the window's title

TEST(FirstRun, HelpTellsTheArgumentsTheKeysAndWhereTheFilesAre) {
  struct Case {
    std::string program;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"demo1",
       {"demo1 [SCENE]", "0 terminal, 1 logo, 2 tunnel",
        "7 rings; any other argument, or none: scene 2", "  Escape   ends the demo",
        "  space    prints \"mem left N\"", "  s        the 3D", "scene 7's rings turn faceted",
        "  t        ", "nothing changes on screen", "black from 23.8 s to 28.6 s",
        "black for the last\n12.9 s", "holds music.dat, else the folder \"data\" beside demo1",
        "F12 a\nscreenshot"}},
      {"demo2",
       {"demo2: the second edition; it takes no arguments", "until its music has ended",
        "  space    nothing", "shows only in scene 7, the first",
        "holds music.dat, else the folder \"data\" beside demo2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    tc::run_result r = run({program_path(c.program), "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
}

#ifdef FE_HAVE_X11
// A window can go away between the listing of its parent and the questions about it; the
// BadWindow that follows is no fault of the run (Xlib's own handler would end the test).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Every top-level title on the X server that starts with prefix.
std::vector<std::string> titles(Display* d, const std::string& prefix) {
  std::vector<std::string> out;
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  std::vector<Window> todo{DefaultRootWindow(d)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* p = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &p) ==
            Success &&
        p) {
      std::string t(reinterpret_cast<char*>(p), n);
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
      XFree(p);
    }
    Window root, parent, *kids = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &count)) {
      for (unsigned int i = 0; i < count; i++) todo.push_back(kids[i]);
      if (kids) XFree(kids);
    }
  }
  return out;
}

TEST(FirstRun, TheWindowsTitleFollowsTheRun) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> seen;  // in this order
  };
  const Case cases[] = {
      {{demo1_path(), "--keys=1200:space", "--duration=3"},
       {"demo1 \u2014 press any key to start", "demo1 \u2014 scene 2: tunnel"}},
      {{demo1_path(), "--keys=1200:space", "--duration=3", "6"},
       {"demo1 \u2014 press any key to start", "demo1 \u2014 scene 6: spinning models"}},
      {{demo2_path(), "--keys=1200:space", "--duration=3"},
       {"demo2 \u2014 press any key to start", "demo2 \u2014 scene 7: rings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    const XErrorHandler previous = XSetErrorHandler(ignore_x_error);
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.begin() + 1, "--data=" + data_dir());
    tc::run_result r;
    std::atomic<bool> done{false};
    std::thread child([&] {
      r = run(argv, {{"SDL_AUDIODRIVER", std::string("dummy")}}, {}, 30);
      done = true;
    });
    std::vector<std::string> seen;
    while (!done) {
      for (const std::string& t : titles(d, c.argv[0].substr(c.argv[0].rfind('/') + 1)))
        if (seen.empty() || seen.back() != t) seen.push_back(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child.join();
    XCloseDisplay(d);
    XSetErrorHandler(previous);
    EXPECT_EQ(r.status, 0) << r.err;
    // The titles wanted appear in order (others, such as the bare name, may come between).
    size_t next = 0;
    for (const std::string& t : seen)
      if (next < c.seen.size() && t == c.seen[next]) next++;
    EXPECT_EQ(next, c.seen.size()) << ::testing::PrintToString(seen);
  }
}

TEST(FirstRun, WithoutASoundDeviceOneLineSaysSo) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  // ALSA with a card that no machine has: the sound libraries' own complaints stay unseen.
  tc::run_result r =
      run({demo1_path(), "--data=" + data_dir(), "--keys=100:space", "--duration=1"},
          {{"SDL_AUDIODRIVER", std::string("alsa")}, {"AUDIODEV", std::string("hw:97")}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("demo1: no sound: cannot open the audio device: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
#endif

}  // namespace
