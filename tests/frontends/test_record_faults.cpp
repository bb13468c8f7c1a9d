// Recordings under faults from outside: links at the output names, runs on the same name at
// once, a full disk, the file-size limit, a muxer that dies, a small address space or
// descriptor limit, an earlier recording in the --record=DIR folder, a run killed outright, a
// recording without a display on a disk too small. Each ends with what was written kept where
// it plays, a message saying what is there, and a status that says whether it worked.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "frontends_test.h"
#include "video_file.h"

namespace {

using namespace ft;
namespace fs = std::filesystem;

// An empty path stands for no ffmpeg. Tests that make a video file skip on it; those that write a
// frames folder, sound or hashes run without it.
bool have_ffmpeg() { return !pc::video_file_ffmpeg().empty(); }

// A shell command line, each word quoted.
std::string quoted(const std::vector<std::string>& words) {
  // Each word comes out with a space in front, so the result can be appended straight after a
  // command such as "exec". Callers that start a command line with it cut that space off with
  // substr(1).
  std::string s;
  for (const std::string& w : words) {
    s += " '";
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : w) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    s += "'";
  }
  return s;
}

// The program under a shell that first runs `limits` ("ulimit -f 8000", say).
tc::run_result run_limited(const std::string& limits, const std::vector<std::string>& argv,
                           const tc::env_changes& env = {}) {
  // The limits go in unquoted, as shell text, and survive the exec. The exec puts the program in
  // the shell's place, so the status that comes back is the program's own.
  return tc::run(
      {.argv = {"/bin/sh", "-c", limits + "; exec" + quoted(argv)}, .env = env, .timeout_s = 300});
}

// The seconds go onto the command line as written. The tests below count on 60 pictures a second
// and one more at the end: "10" gives 601, "40" gives 2401.
std::vector<std::string> demo1_recording(const std::string& out, const char* seconds) {
  return {demo1_path(), "--data=" + data_dir(), "--record=" + out,
          std::string("--duration=") + seconds};
}

// Pictures in a video file that decode, and the decoder's complaints.
struct Decoded {
  size_t frames = 0;
  // Stays -1 until a decoder has run, so an unfilled result can't pass for success.
  int status = -1;
  std::string err;
};
Decoded decode(const std::string& file) {
  // Each picture is shrunk to 8x6 with one grey byte a pixel, so it is 48 bytes on stdout whatever
  // its real size, and a long video stays small in memory. Mapping 0:v keeps the sound out of the
  // byte count, and "-v error" leaves stderr empty unless the decoder complains.
  tc::run_result r =
      tc::run({.argv = {"/usr/bin/env", "ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-vf",
                        "scale=8:6", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
               .timeout_s = 300});
  // 601 pictures arrive as 28848 bytes, and 28848 / 48 = 601. The division drops a last picture
  // that is not whole.
  return {r.out.size() / 48, r.status, r.err};
}

// "kept 61.2 s of 329 s": the two figures, or -1.
std::pair<double, double> kept(const std::string& err) {
  std::smatch m;
  // Without the message the pair is -1, -1, which fails the lower bound each caller puts on the
  // seconds, so a missing message shows up as a failed test.
  if (!std::regex_search(err, m, std::regex("is incomplete: kept ([0-9.]+) s of ([0-9.]+) s")))
    return {-1, -1};
  return {std::stod(m[1]), std::stod(m[2])};
}

// Nothing but these names in a folder (no temporary file, no lock left behind).
std::vector<std::string> names_in(const std::string& dir) {
  // The listing includes dot files, so a leftover ".same.mp4.lock" would show. It does not go into
  // subfolders, whose own names count as one entry each.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no fixed order; sorting lets callers compare with a literal list,
  // which they must write in sorted order too.
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Links are replaced, never written through

TEST(RecordFaults, ALinkAtAnOutputNameIsReplacedNeverWrittenThrough) {
  TempDir dir("links");
  const std::string secret = "root:x:0:0:root:/root:/bin/sh\n";
  tc::write_text(dir / "secret", secret);
  struct Case {
    const char* what;
    std::string link;  // made as a link to "secret", or dangling
    bool dangling;
    std::vector<std::string> argv;  // the run
  };
  // The folder has to be there before the first run, because the links inside it are made first.
  // The --record=DIR runs therefore meet an existing folder.
  fs::create_directories(dir / "frames");
  // The argv of each case is left empty here and filled in below from the link's name, so a new
  // case needs a name that picks the right option.
  std::vector<Case> cases = {
      {"a video file at a link", dir / "x.mkv", false, {}},
      {"a video file at a dangling link", dir / "y.mkv", true, {}},
      {"a frame hash file", dir / "h.txt", false, {}},
      {"the sound inside --record=DIR", dir / "frames/audio.wav", false, {}},
      {"the list inside --record=DIR", dir / "frames/frames.csv", false, {}},
      {"a frame inside --record=DIR", dir / "frames/frame_000000.png", false, {}},
  };
  const std::vector<std::string> base = {demo1_path(), "--data=" + data_dir(), "--duration=0.5"};
  for (Case& c : cases) {
    c.argv = base;
    // This test comes first because the files in the folder are not named on the command line: the
    // option takes the folder, and the link sits at a name the run will write inside it.
    if (c.link.find("frames/") != std::string::npos)
      c.argv.push_back("--record=" + (dir / "frames"));
    else if (c.link.ends_with(".txt"))
      c.argv.push_back("--frame-hashes=" + c.link);
    else
      c.argv.push_back("--record=" + c.link);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link.ends_with(".mkv") && !have_ffmpeg()) continue;
    // The three folder cases share one folder, so the first leaves files at the names where the
    // later ones want their links, and a symlink can't be made over an existing name. Removing a
    // name that isn't there is no error.
    fs::remove(c.link);
    fs::create_symlink(c.dangling ? dir / "nowhere" : dir / "secret", c.link);
    tc::run_result r = tc::run({.argv = c.argv});
    EXPECT_EQ(r.status, 0) << r.err;
    // A run that opened the link for writing would have changed or emptied the target.
    EXPECT_EQ(read_text(dir / "secret"), secret);
    // Writing through a dangling link would create its target, so this name must still be missing.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // symlink_status looks at the name itself. A plain is_regular_file(path) would follow a
    // surviving link to "secret" and pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.link))) << "the link is replaced";
    EXPECT_GT(fs::file_size(c.link), 0u);
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"frames", "h.txt", "secret", "x.mkv", "y.mkv"}));
}

// ---------------------------------------------------------------------------------------------
// Runs on the same name

TEST(RecordFaults, RunsOnTheSameNameAtOnceEndWithTheirOwnFileOrARefusal) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("same");
  const std::string file = dir / "same.mp4";
  std::vector<std::future<tc::run_result>> runs;
  // launch::async gives each run its own thread; the default policy may put a run off until get(),
  // which would let them go one after another. The lambda holds `file` by reference, which works
  // because the futures are collected before it goes out of scope.
  for (int i = 0; i < 8; i++)
    runs.push_back(std::async(std::launch::async,
                              [&] { return tc::run({.argv = demo1_recording(file, "10")}); }));
  // More than one run may succeed: one that starts after another has finished finds the name free
  // again. Hence the check for at least one below, not exactly one.
  int written = 0;
  for (auto& f : runs) {
    tc::run_result r = f.get();
    if (r.status == 0) {
      // 601 pictures at 60 a second last 10.0167 s, shown as 10.02.
      EXPECT_NE(r.err.find("video written to " + file + " (10.02 s, 601 frames)"),
                std::string::npos)
          << r.err;
      written++;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      // The holder's process id is named once it has written it into the lock file; a run
      // refused in the moment between its lock and that write says only "another run".
      EXPECT_TRUE(std::regex_search(
          r.err, std::regex("demo1: --record: another run( \\(process [0-9]+\\))? is writing \"" +
                            file + "\" now")))
          << r.err;
      EXPECT_EQ(r.out, "") << "a refused run never starts";
    }
  }
  EXPECT_GE(written, 1);
  // Whichever run wrote last, the file must be one whole recording. Pictures mixed from two runs
  // would show as decoder complaints or a wrong count.
  const Decoded d = decode(file);
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.frames, 601u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"same.mp4"});
}

TEST(RecordFaults, ASecondRunOnANameBeingWrittenIsRefusedAndTheFirstKeepsItsFile) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("apart");
  const std::string file = dir / "same.mp4";
  auto first = std::async(std::launch::async,
                          [&] { return tc::run({.argv = demo1_recording(file, "40")}); });
  // The second starts while the first is writing.
  for (int i = 0; i < 600 && !fs::exists(dir / ".same.mp4.lock"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  tc::run_result second = tc::run({.argv = demo1_recording(file, "2")});
  // The first run is collected after the second has ended, so the refusal came while the first
  // could still be writing.
  tc::run_result one = first.get();
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("is writing \"" + file + "\" now"), std::string::npos) << second.err;
  // 40 s at 60 a second and one more. Had the second run taken the file over, its 2 s would leave
  // 121.
  EXPECT_EQ(decode(file).frames, 2401u);
}

// ---------------------------------------------------------------------------------------------
// Writes that fail: the file-size limit, a full disk, a muxer that dies

struct Limited {
  const char* what;
  const char* ext;
};

TEST(RecordFaults, AtTheFileSizeLimitTheVideoKeepsThePartThatPlaysAndSaysHowMuch) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* ext : {".mp4", ".mkv"}) {
    SCOPED_TRACE(ext);
    TempDir dir("fsize");
    const std::string file = dir / (std::string("v") + ext);
    // sh counts this limit in blocks of 512 bytes: 8000 * 512 = 4096000 bytes, the 4.1 MB in the
    // message. The recording must be long enough to outgrow it.
    tc::run_result r = run_limited("ulimit -f 8000", demo1_recording(file, "60"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the file-size limit of 4.1 MB (ulimit -f) is reached"), std::string::npos)
        << r.err;
    const auto [seconds, of] = kept(r.err);
    EXPECT_GT(seconds, 2) << r.err;
    EXPECT_LT(seconds, 60) << r.err;
    // The second figure is the duration asked for, not the length of the 601st-style extra picture
    // added at the end.
    EXPECT_EQ(of, 60) << r.err;
    const Decoded d = decode(file);
    EXPECT_EQ(d.status, 0) << d.err;
    // Every picture said to be kept plays (the message gives a tenth of a second; a decoder
    // drops a picture cut short).
    EXPECT_GE(d.frames, static_cast<size_t>((seconds - 0.05) * 60 - 1));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string("v") + ext});
  }
}

TEST(RecordFaults, AtTheFileSizeLimitFramesAndHashesKeepWholeFilesAndLines) {
  TempDir dir("fsize_dir");
  // 600 blocks of 512 bytes are 307200 bytes, shown as 0.3 MB. The limit holds for each file by
  // itself, not for the folder: sound at 192000 bytes a second gets there after about 1.6 s, while
  // single frames may stay well below it.
  tc::run_result r = run_limited("ulimit -f 600",
                                 {demo1_path(), "--data=" + data_dir(), "--record=" + (dir / "rec"),
                                  "--frame-hashes=" + (dir / "h.txt"), "--duration=30"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the file-size limit of 0.3 MB (ulimit -f) is reached"), std::string::npos)
      << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("--record: \"[^\"]*rec\" is incomplete: kept [0-9]+ frames and "
                        "[0-9.]+ s of sound")))
      << r.err;
  // frames.csv lists exactly the frames there, each of which reads.
  std::istringstream csv(read_text(dir / "rec/frames.csv"));
  std::string line;
  // The first line is the column header, so it is read and dropped before counting.
  std::getline(csv, line);
  size_t listed = 0;
  while (std::getline(csv, line)) {
    tc::image png;
    // The frame's file name is the text before the first comma. Decoding it proves that the list
    // names no frame that was cut short.
    EXPECT_TRUE(read_png(dir / ("rec/" + line.substr(0, line.find(','))), &png)) << line;
    listed++;
  }
  EXPECT_GT(listed, 10u);
  // The two others are frames.csv and audio.wav. A frame on disk but not in the list, or a
  // temporary file, would break the sum.
  EXPECT_EQ(names_in(dir / "rec").size(), listed + 2);
  Wav wav;
  ASSERT_TRUE(read_wav(dir / "rec/audio.wav", &wav));
  // Two bytes a sample behind a 44-byte header must account for the whole file, so the header
  // agrees with what is on disk.
  EXPECT_EQ(wav.samples.size() * 2 + 44, fs::file_size(dir / "rec/audio.wav"));
  const std::string hashes = read_text(dir / "h.txt");
  EXPECT_FALSE(hashes.empty());
  // A final newline shows that the last hash line was not cut in the middle.
  EXPECT_EQ(hashes.back(), '\n');
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"h.txt", "rec"}));
}

// A file system of 6 MB of its own, in a mount namespace; skipped where one cannot be made.
TEST(RecordFaults, OnAFullDiskTheVideoKeepsThePartThatPlaysAndSaysTheDiskIsFull) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("full");
  fs::create_directories(dir / "disk");
  const std::string file = dir / "disk/v.mp4";
  // unshare -rm gives a user namespace in which mount is allowed and a mount namespace that ends
  // with the shell. The disk goes with it, so its content is copied out first, and the program's
  // status is saved in s before cp overwrites $?. As "copy" does not exist yet, cp makes it the
  // folder itself, dot files included.
  tc::run_result r = tc::run(
      {.argv = {"/usr/bin/env", "unshare", "-rm", "/bin/sh", "-c",
                "mount -t tmpfs -o size=6m none" + quoted({dir / "disk"}) + " || exit 77; " +
                    quoted(demo1_recording(file, "60")).substr(1) + "; s=$?; cp -a" +
                    quoted({dir / "disk"}) + quoted({dir / "copy"}) + "; exit $s"},
       .timeout_s = 300});
  // 77 is the script's own status for a failed mount, kept apart from the program's 0 and 1.
  if (r.status == 77 || r.err.find("unshare failed") != std::string::npos)
    GTEST_SKIP() << "no file system of our own here: " << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
  const auto [seconds, of] = kept(r.err);
  EXPECT_GT(seconds, 2) << r.err;
  EXPECT_EQ(of, 60) << r.err;
  const Decoded d = decode(dir / "copy/v.mp4");
  EXPECT_EQ(d.status, 0) << d.err;
  // The figure is rounded to a tenth, so up to 0.05 s may not be there, and one picture may be
  // cut. For 12.3 s kept that is 12.25 * 60 - 1, about 734 pictures.
  EXPECT_GE(d.frames, static_cast<size_t>((seconds - 0.05) * 60 - 1));
  EXPECT_EQ(names_in(dir / "copy"), std::vector<std::string>{"v.mp4"});
}

TEST(RecordFaults, WhenTheMuxerIsKilledThePartWrittenPlays) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* ext : {".mp4", ".mkv"}) {
    SCOPED_TRACE(ext);
    TempDir dir("muxer");
    // An ffmpeg whose muxer (the one that reads the sound on descriptor 3) is killed once its
    // file holds 3 MB.
    fs::create_directories(dir / "bin");
    // Calls without pipe:3 go straight to the real ffmpeg. For the muxer, the loop over the
    // arguments leaves the last one, the output file, in `out`. Its size is then polled every 0.05
    // s, so the file may pass 3000000 bytes a little before the kill. The closing wait hands the
    // killed muxer's status, 137, to the program.
    tc::write_text(dir / "bin/ffmpeg",
                   "#!/bin/sh\n"
                   "case \"$*\" in *pipe:3*) ;; *) exec " +
                       pc::video_file_ffmpeg() +
                       " \"$@\";; esac\n"
                       "for out; do :; done\n"
                       "exec 5<&0\n" +  // an asynchronous command's own stdin is /dev/null
                       pc::video_file_ffmpeg() +
                       " \"$@\" <&5 5<&- &\n"
                       "p=$!\n"
                       "while kill -0 $p 2>/dev/null; do\n"
                       "  [ \"$(stat -c %s \"$out\" 2>/dev/null || echo 0)\" -gt 3000000 ] && "
                       "kill -9 $p\n"
                       "  sleep 0.05\n"
                       "done\n"
                       "wait $p\n");
    // The executable bit is needed for the PATH search to pick the script.
    fs::permissions(dir / "bin/ffmpeg", fs::perms::owner_all);
    const std::string file = dir / (std::string("v") + ext);
    const char* path = std::getenv("PATH");
    // The folder goes in front so the script is found before the real ffmpeg, and the old PATH
    // stays behind it for stat and sleep. The change is for this run alone: decode() below still
    // uses the test's own PATH.
    tc::run_result r = tc::run({.argv = demo1_recording(file, "60"),
                                .env = {{"PATH", dir / "bin:" + (path ? path : "")}},
                                .timeout_s = 300});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto [seconds, of] = kept(r.err);
    EXPECT_GT(seconds, 1) << r.err;
    EXPECT_EQ(of, 60) << r.err;
    const Decoded d = decode(file);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_GE(d.frames, static_cast<size_t>((seconds - 0.05) * 60 - 1));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"bin", std::string("v") + ext}));
  }
}

// ---------------------------------------------------------------------------------------------
// Limits of the host

struct LimitCase {
  // Shell text that run_limited runs as it stands.
  const char* limit;
  // Looked for anywhere in stderr, so it can be a part of the line.
  const char* message;
};

// The limit must be met before anything starts: status 1, nothing on stdout, and not even a lock
// file left in the folder.
void expect_limit_named(const LimitCase& c) {
  SCOPED_TRACE(c.limit);
  TempDir dir("limits");
  tc::run_result r = run_limited(c.limit, demo1_recording(dir / "v.mp4", "3"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // The C++ runtime prints this when an exception goes uncaught, as a failed allocation would if
  // nobody turned it into a message.
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "the program must not have started";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(RecordFaults, ASmallAddressSpaceIsNamedWithStatusOne) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build's program maps its shadow memory first: a limited "
                  "address space ends it before it can name the limit";
#endif
  // ulimit -v counts in units of 1024 bytes: 100000 / 1024 is 97.7, cut to 97, and 50000 / 1024 is
  // 48.8, cut to 48. Here a MB is 1024 * 1024 bytes, unlike in the file-size messages above.
  expect_limit_named({"ulimit -v 100000",
                      "demo1: --record: not enough memory for the video encoders: the address "
                      "space is limited to 97 MB here (ulimit -v)"});
  expect_limit_named({"ulimit -v 50000",
                      "demo1: --record: not enough memory for the video encoders: the address "
                      "space is limited to 48 MB here (ulimit -v)"});
}

TEST(RecordFaults, ASmallDescriptorLimitIsNamedWithStatusOne) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // With a limit of 10 the highest descriptor is 9, which lets the program load but not open all
  // its pipes.
  expect_limit_named({"ulimit -n 10",
                      "demo1: --record: cannot make a pipe: too many open files (at most 10 "
                      "here: ulimit -n)\n"});
}

// ---------------------------------------------------------------------------------------------
// The --record=DIR folder

TEST(RecordFaults, AnEarlierRecordingInTheFolderIsReplacedAndSaidSo) {
  TempDir dir("again");
  const std::string rec = dir / "rec";
  fs::create_directories(rec);
  // A file that is not part of a recording. It must survive both runs, and a folder holding
  // nothing else must not be reported as an earlier recording.
  tc::write_text(rec + "/notes.txt", "mine\n");
  auto run = [&](const char* seconds) {
    return tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--record=" + rec,
                             std::string("--duration=") + seconds}});
  };
  tc::run_result longer = run("4");
  ASSERT_EQ(longer.status, 0) << longer.err;
  EXPECT_EQ(longer.err.find("earlier recording"), std::string::npos) << longer.err;
  const size_t before = names_in(rec).size();
  tc::run_result shorter = run("2");
  ASSERT_EQ(shorter.status, 0) << shorter.err;
  // The three names that are not frames are notes.txt, frames.csv and audio.wav, so a folder of
  // 244 names held 241 frames.
  EXPECT_NE(shorter.err.find("--record: \"" + rec + "\" held an earlier recording (" +
                             std::to_string(before - 3) + " frames): it is replaced\n"),
            std::string::npos)
      << shorter.err;
  // Every frame there is listed, and only the other file stays beside them.
  const std::string csv = read_text(rec + "/frames.csv");
  // One line for each frame after the header, hence the newlines less one.
  const size_t listed = static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')) - 1;
  EXPECT_EQ(names_in(rec).size(), listed + 3);
  // The shorter run has fewer frames, so leftovers from the longer one would keep the count up.
  EXPECT_LT(listed + 3, before);
  EXPECT_EQ(read_text(rec + "/notes.txt"), "mine\n");
}

TEST(RecordFaults, ARunKilledOutrightLeavesAWavWhoseHeaderIsUpToDate) {
  TempDir dir("killed");
  const std::string rec = dir / "rec";
  // The real clock and the 60 s length keep the recording going when the kill comes after 4 s.
  // SIGKILL can't be caught, so the program gets no chance to finish the header.
  tc::run_result r = tc::run({.argv = {"/bin/sh", "-c",
                                       quoted({demo1_path(), "--data=" + data_dir(),
                                               "--record=" + rec, "--clock=real", "--duration=60"})
                                               .substr(1) +
                                           " & p=$!; sleep 4; kill -KILL $p; wait $p"}});
  // A shell reports a child ended by a signal as 128 plus its number, here 137.
  EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
  const tc::bytes wav = read_bytes(rec + "/audio.wav");
  ASSERT_GE(wav.size(), 44u);
  // Bytes 40 to 43 hold the length of the sound data, low byte first. The top byte is made
  // unsigned before the shift, since shifting it by 24 as an int could run into the sign bit.
  const uint32_t said = static_cast<uint32_t>(wav[40] | wav[41] << 8 | wav[42] << 16) |
                        static_cast<uint32_t>(wav[43]) << 24;
  const size_t there = wav.size() - 44;
  // Brought up to date every second of sound.
  EXPECT_GE(said, 2u * 48000 * 4);
  // The header may lag behind the data but must not promise more than the file holds.
  EXPECT_LE(said, there);
  // Less than 2 s may be missing from the header: one second between updates and some slack.
  EXPECT_LT(there - said, 2u * 48000 * 4);
}

// ---------------------------------------------------------------------------------------------
// Recording without a display

TEST(RecordFaults, WithoutADisplayARecordingTheDiskCannotHoldIsNotStarted) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("nodisk");
  // A million seconds of demo2 is a terabyte or more.
  tc::env_changes env = kNoDisplay;
  // The run has no --record: without a window it would record into the current folder, so that is
  // set to the empty one. The callback returns the signal to send, 0 for none; SIGTERM follows
  // once the message is seen, as the run would otherwise go on for its million seconds.
  tc::run_result r =
      tc::run({.argv = {demo2_path(), "--data=" + data_dir(), "--duration=1000000"},
               .env = env,
               .cwd = dir.path(),
               .on_output = [](const std::string&, const std::string& err) {
                 return err.find("running headless") != std::string::npos ? SIGTERM : 0;
               }});
  // The two sizes depend on the machine, so any number will do. The status is not checked, because
  // the test itself ends the run.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("demo2: no window can be opened \\(.*\\), and recording 1000000 s of the "
                        "demo needs about [0-9]+ MB free in " +
                        dir.path() +
                        " \\(the file, and as much again while it is finished\\), "
                        "where [0-9]+ MB are: running headless")))
      << r.err;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << "no recording, no placeholder";
}

}  // namespace
