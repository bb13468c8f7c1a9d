// Failure paths of the real programs, end to end: damaged, missing, unreadable and misplaced
// files of every kind the programs load, too little memory at each allocation of the loading,
// and Ctrl+C (SIGINT) at start-up, at the start key and while running. Every ending prints its
// message, exits with its status, releases what it took from the emulated machine (no leftover
// report) and leaves the terminal as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "rl_support.h"

namespace {

namespace fs = std::filesystem;

enum program { DEMO1, DEMO2 };
const char* program_path(program p) { return p == DEMO1 ? MORVALEN_DEMO1 : MORVALEN_DEMO2; }

// A private copy of the generated assets, or of the small fixture.
class DataDir {
 public:
  explicit DataDir(bool fixture) : dir_(tc::make_temp_dir("data")) {
    if (fixture) {
      rl::write_fixture_data(dir_);
    } else {
      tc::copy_tree(MORVALEN_DATA, dir_);
    }
  }
  ~DataDir() { tc::remove_tree(dir_); }
  const std::string& path() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Not a host option: tells demo_request to give no key script (the terminal is the key source).
const char* const kNoKeyScript = "no key script";

// Headless on the virtual clock with the start key at once and a short run, unless the options
// say otherwise.
tc::run_request demo_request(program p, const std::string& data,
                             const std::vector<std::string>& options,
                             const std::vector<std::string>& args = {}) {
  tc::run_request s;
  s.argv = {program_path(p), "--headless", "--data=" + data};
  bool clock = false, keys = false, duration = false;
  for (const std::string& o : options) {
    clock = clock || o.rfind("--clock=", 0) == 0;
    keys = keys || o.rfind("--keys=", 0) == 0 || o == kNoKeyScript;
    duration = duration || o.rfind("--duration=", 0) == 0;
  }
  if (!clock) s.argv.push_back("--clock=virtual");
  if (!keys) s.argv.push_back("--keys=0:space");
  if (!duration) s.argv.push_back("--duration=2");
  for (const std::string& o : options) {
    if (o != kNoKeyScript) s.argv.push_back(o);
  }
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  return s;
}

std::string tail(const std::string& text, size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

void expect_clean_ending(const tc::run_result& r) {
  EXPECT_FALSE(r.timed_out) << "the program did not end";
  EXPECT_EQ(rl::stderr_faults(r.err), "") << r.err;
  EXPECT_EQ(r.terminal_change, "") << "the terminal was left changed";
}

// ---------------------------------------------------------------------------------------------
// Damaged files

using damage = std::function<void(const std::string& path)>;

damage keep_bytes(long n) {  // n < 0: cut that many from the end; 0: keep half
  return [n](const std::string& path) {
    tc::bytes b = tc::read_bytes(path);
    size_t keep = n == 0  ? b.size() / 2
                  : n < 0 ? b.size() - static_cast<size_t>(-n)
                          : static_cast<size_t>(n);
    b.resize(keep);
    tc::write_file(path, b);
  };
}

// Cuts the file right after the first "/" of its last face line ("f 85/"): a corner without
// its normal index.
damage cut_inside_last_face() {
  return [](const std::string& path) {
    tc::bytes b = tc::read_bytes(path);
    std::string s(b.begin(), b.end());
    size_t face = s.rfind("\nf ");
    size_t slash = face == std::string::npos ? face : s.find('/', face);
    ASSERT_NE(slash, std::string::npos) << path << " has no face with an index triple";
    b.resize(slash + 1);
    tc::write_file(path, b);
  };
}

damage make_directory() {
  return [](const std::string& path) {
    fs::remove_all(path);
    fs::create_directory(path);
    tc::write_file(path + "/inside", {1, 2, 3});
  };
}

damage remove_it() {
  return [](const std::string& path) { fs::remove_all(path); };
}

damage make_unreadable() {
  return [](const std::string& path) {
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      close(fd);
      GTEST_SKIP() << "a file with no permissions can still be read here (running as root): "
                      "the unreadable case needs an ordinary user";
    }
  };
}

// Comment lines (models, whose line ends become bare line feeds, so that the text read is as
// long as the file) or zero bytes (pictures) at the end.
damage pad_to(size_t size) {
  return [size](const std::string& path) {
    tc::bytes b = tc::read_bytes(path);
    bool text = path.size() > 4 && path.substr(path.size() - 4) == ".obj";
    if (text) std::erase(b, static_cast<uint8_t>('\r'));
    while (b.size() < size) {
      if (text) {
        for (char c : std::string("# padding\n")) b.push_back(static_cast<uint8_t>(c));
      } else {
        b.push_back(0);
      }
    }
    b.resize(size);
    if (text) b.back() = '\n';
    tc::write_file(path, b);
  };
}

damage replace_with(const std::string& other) {
  return [other](const std::string& path) {
    fs::path from = fs::path(path).parent_path() / other;
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
  };
}

damage then(damage a, damage b) {
  return [a, b](const std::string& path) {
    a(path);
    if (!::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure()) b(path);
  };
}

// A model of n triangles: a fan around its first vertex.
damage triangles(int n) {
  return [n](const std::string& path) {
    std::string s = "v 0 0 0\n";
    for (int i = 0; i <= n; ++i) s += "v " + std::to_string(i) + " 1 0\n";
    for (int i = 0; i < n; ++i)
      s += "f 1 " + std::to_string(i + 2) + " " + std::to_string(i + 3) + "\n";
    tc::write_file(path, tc::bytes(s.begin(), s.end()));
  };
}

damage make_fifo() {
  return [](const std::string& path) {
    fs::remove_all(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  };
}

damage make_symlink_loop() {
  return [](const std::string& path) {
    fs::remove_all(path);
    fs::create_symlink(fs::path(path).filename(), path);
  };
}

// A file whose read fails with the OS's input/output error: this process's own memory, read
// from address 0.
damage make_failing_read() {
  return [](const std::string& path) {
    fs::remove_all(path);
    fs::create_symlink("/proc/self/mem", path);
  };
}

// The host's line for a file the loading refused ("{data}": the data folder of the run).
std::string refusal_line(const std::string& program, const std::string& dos_name,
                         const std::string& folder, const std::string& reason) {
  return program + ": \"" + dos_name + "\" in {data}" + folder + ": " + reason + "\n";
}

std::string refusal_line(const std::string& program, const std::string& dos_name,
                         const std::string& reason) {
  return refusal_line(program, dos_name, "", reason);
}

std::string missing_line(const std::string& program, const std::string& dos_name) {
  return program + ": \"" + dos_name +
         "\" is not in {data}, the folder searched for the program's files (--data=DIR names "
         "the folder with them)\n";
}

struct bad_file_case {
  std::string name;
  program p;
  std::string file;  // in the data directory, "/" separated
  damage how;
  std::vector<std::string> args;  // the demo's own arguments
  std::vector<std::string> options;
  std::string out_tail;  // stdout ends with this
  std::string err_has;   // stderr holds this (when not empty; "{data}" is the data folder)
  int status;
};

const char* const kStartPrompt = "press any key to start demo\n";
const char* const kModelFailed = "failed to load & conv 3d model\n";

void PrintTo(const bad_file_case& c, std::ostream* os) { *os << c.name; }

std::vector<bad_file_case> bad_files() {
  const damage zero_length = [](const std::string& path) { tc::write_file(path, {}); };
  // demo1 from scene 6 to its end: every model is drawn, then the rings.
  const std::vector<std::string> from6 = {"6"};
  const std::vector<std::string> to_end = {"--duration=600"};
  std::vector<bad_file_case> c;
  // Pictures
  c.push_back({"demo1_picture_cut_in_half",
               DEMO1,
               "lo2.pcx",
               keep_bytes(0),
               {},
               {},
               "load_pcx: picture lo2.pcx is damaged\n",
               refusal_line("demo1", "lo2.pcx", "damaged: its data ends before the picture does"),
               1});
  c.push_back({"demo1_picture_palette_one_byte_short",
               DEMO1,
               "toti2.pcx",
               keep_bytes(-1),
               {},
               {},
               "load_pcx: picture toti2.pcx is damaged\n",
               refusal_line("demo1", "toti2.pcx", "damaged: its data ends before the picture does"),
               1});
  c.push_back(
      {"demo1_picture_header_only",
       DEMO1,
       "credits.pcx",
       keep_bytes(128),
       {},
       {},
       "load_pcx: picture credits.pcx is damaged\n",
       refusal_line("demo1", "credits.pcx", "damaged: its data ends before the picture does"),
       1});
  c.push_back(
      {"demo1_picture_zero_length",
       DEMO1,
       "logoref.pcx",
       zero_length,
       {},
       {},
       "load_pcx: picture logoref.pcx is damaged\n",
       refusal_line("demo1", "logoref.pcx", "damaged: its data ends before the picture does"),
       1});
  c.push_back({"demo1_picture_is_a_directory",
               DEMO1,
               "lo2.pcx",
               make_directory(),
               {},
               {},
               "load_pcx: cannot read picture lo2.pcx\n",
               refusal_line("demo1", "lo2.pcx", "a directory"),
               1});
  c.push_back({"demo1_picture_unreadable",
               DEMO1,
               "cityne.pcx",
               make_unreadable(),
               {},
               {},
               "load_pcx: cannot read picture cityne.pcx\n",
               refusal_line("demo1", "cityne.pcx", "cannot read: Permission denied"),
               1});
  c.push_back({"demo1_picture_of_64_kb",
               DEMO1,
               "lo1.pcx",
               pad_to(65536),
               {},
               {},
               "load_pcx: picture lo1.pcx is too large (65536 bytes, more than 65535)\n",
               refusal_line("demo1", "lo1.pcx", "too large: 65536 bytes (at most 65535)"),
               1});
  // 65535 bytes and the extra byte of the file image fill one 64 KB segment: it loads, and
  // scene 1 shows it.
  c.push_back({"demo1_picture_of_65535_bytes_loads",
               DEMO1,
               "lo3.pcx",
               pad_to(65535),
               {"1"},
               {},
               kStartPrompt,
               "",
               0});
  c.push_back(
      {"demo2_anim_picture_cut_in_half",
       DEMO2,
       "a/a57.pcx",
       keep_bytes(0),
       {},
       {},
       "load_pcx: picture a\\a57.pcx is damaged\n",
       refusal_line("demo2", "a\\a57.pcx", "damaged: its data ends before the picture does"),
       1});
  c.push_back(
      {"demo2_anim_picture_zero_length",
       DEMO2,
       "a/a57.pcx",
       zero_length,
       {},
       {},
       "load_pcx: picture a\\a57.pcx is damaged\n",
       refusal_line("demo2", "a\\a57.pcx", "damaged: its data ends before the picture does"),
       1});
  c.push_back({"demo2_anim_picture_is_a_directory",
               DEMO2,
               "a/a57.pcx",
               make_directory(),
               {},
               {},
               "load_pcx: cannot read picture a\\a57.pcx\n",
               refusal_line("demo2", "a\\a57.pcx", "a directory"),
               1});
  c.push_back({"demo2_anim_picture_unreadable",
               DEMO2,
               "a/a57.pcx",
               make_unreadable(),
               {},
               {},
               "load_pcx: cannot read picture a\\a57.pcx\n",
               refusal_line("demo2", "a\\a57.pcx", "cannot read: Permission denied"),
               1});
  c.push_back({"demo2_anim_picture_missing",
               DEMO2,
               "a/a57.pcx",
               remove_it(),
               {},
               {},
               "load_pcx: cannot read picture a\\a57.pcx\n",
               missing_line("demo2", "a\\a57.pcx"),
               1});
  c.push_back({"demo2_anim_folder_missing",
               DEMO2,
               "a",
               remove_it(),
               {},
               {},
               "load_pcx: cannot read picture a\\a00.pcx\n",
               missing_line("demo2", "a\\a00.pcx"),
               1});
  c.push_back(
      {"demo2_title_picture_header_only",
       DEMO2,
       "morvalen.pcx",
       keep_bytes(128),
       {},
       {},
       "load_pcx: picture morvalen.pcx is damaged\n",
       refusal_line("demo2", "morvalen.pcx", "damaged: its data ends before the picture does"),
       1});
  // The scroll picture is read only as far as its first 49664 pixels, then 769 bytes for the
  // marker and the palette: a cut beyond that is not seen (its palette is not used).
  c.push_back({"demo2_scroll_picture_cut_after_what_is_read",
               DEMO2,
               "upscroll.pcx",
               keep_bytes(-1000),
               {},
               {},
               kStartPrompt,
               "",
               0});
  // music.dat (demo2's own is demo2/music.dat, which it reads first)
  c.push_back({"demo1_music_cut_inside_an_event",
               DEMO1,
               "music.dat",
               keep_bytes(1001),
               {},
               {"--duration=20"},
               kStartPrompt,
               "",
               0});
  c.push_back({"demo2_music_dro2_data_cut_inside_a_pair",
               DEMO2,
               "demo2/music.dat",
               then(replace_with("music_dro2.dat"), keep_bytes(501)),
               {},
               {"--duration=20"},
               "DRO 2.0 file\n" + std::string(kStartPrompt),
               "",
               0});
  c.push_back({"demo1_music_dro1_header_cut",
               DEMO1,
               "music.dat",
               then(replace_with("music_dro1.dat"), keep_bytes(20)),
               {},
               {},
               "open musa\n",
               refusal_line("demo1", "music.dat", "a DRO header cut short"),
               1});
  c.push_back({"demo2_music_dro2_code_table_cut",
               DEMO2,
               "demo2/music.dat",
               then(replace_with("music_dro2.dat"), keep_bytes(27)),
               {},
               {},
               "open musa\n",
               refusal_line("demo2", "music.dat", "/demo2", "a DRO header cut short"),
               1});
  for (program p : {DEMO1, DEMO2}) {
    std::string n = p == DEMO1 ? "demo1" : "demo2";
    // demo2's own music is in its folder of the data directory, which the line names.
    const std::string music = p == DEMO1 ? "music.dat" : "demo2/music.dat";
    const std::string folder = p == DEMO1 ? "" : "/demo2";
    c.push_back({n + "_music_zero_length",
                 p,
                 music,
                 zero_length,
                 {},
                 {},
                 "open musa\n",
                 refusal_line(n, "music.dat", folder, "empty"),
                 1});
    c.push_back({n + "_music_is_a_directory",
                 p,
                 music,
                 make_directory(),
                 {},
                 {},
                 "open musa\n",
                 refusal_line(n, "music.dat", folder, "a directory"),
                 1});
    c.push_back({n + "_music_unreadable",
                 p,
                 music,
                 make_unreadable(),
                 {},
                 {},
                 "open musa\n",
                 refusal_line(n, "music.dat", folder, "cannot read: Permission denied"),
                 1});
    c.push_back({n + "_music_is_a_fifo",
                 p,
                 music,
                 make_fifo(),
                 {},
                 {},
                 "open musa\n",
                 refusal_line(n, "music.dat", folder, "not a regular file (a FIFO)"),
                 1});
    c.push_back(
        {n + "_music_is_a_symlink_loop",
         p,
         music,
         make_symlink_loop(),
         {},
         {},
         "open musa\n",
         refusal_line(n, "music.dat", folder, "cannot read: Too many levels of symbolic links"),
         1});
    c.push_back({n + "_music_read_fails",
                 p,
                 music,
                 make_failing_read(),
                 {},
                 {},
                 "open musa\n",
                 refusal_line(n, "music.dat", folder, "cannot read: Input/output error"),
                 1});
  }
  // Models
  c.push_back({"demo1_model_cut_in_half", DEMO1, "tornimp.obj", keep_bytes(0), from6, to_end,
               kStartPrompt, "", 0});
  c.push_back({"demo2_model_cut_inside_a_face_corner",
               DEMO2,
               "tornimp.obj",
               cut_inside_last_face(),
               {},
               {},
               kModelFailed,
               // the parser's words follow, naming the line
               "demo2: \"tornimp.obj\" in {data}: not a model the converter reads: ",
               255});
  c.push_back({"demo1_model_zero_length",
               DEMO1,
               "arkku.obj",
               zero_length,
               {},
               {},
               kModelFailed,
               refusal_line("demo1", "arkku.obj", "empty"),
               255});
  c.push_back({"demo2_model_zero_length",
               DEMO2,
               "tornimp.obj",
               zero_length,
               {},
               {},
               kModelFailed,
               refusal_line("demo2", "tornimp.obj", "empty"),
               255});
  c.push_back({"demo1_model_is_a_directory",
               DEMO1,
               "dode.obj",
               make_directory(),
               {},
               {},
               kModelFailed,
               refusal_line("demo1", "dode.obj", "a directory"),
               255});
  c.push_back({"demo2_model_unreadable",
               DEMO2,
               "dode.obj",
               make_unreadable(),
               {},
               {},
               kModelFailed,
               refusal_line("demo2", "dode.obj", "cannot read: Permission denied"),
               255});
  c.push_back({"demo1_model_is_a_fifo",
               DEMO1,
               "arkku.obj",
               make_fifo(),
               {},
               {},
               kModelFailed,
               refusal_line("demo1", "arkku.obj", "not a regular file (a FIFO)"),
               255});
  c.push_back({"demo2_model_is_a_symlink_loop",
               DEMO2,
               "dode.obj",
               make_symlink_loop(),
               {},
               {},
               kModelFailed,
               refusal_line("demo2", "dode.obj", "cannot read: Too many levels of symbolic links"),
               255});
  c.push_back({"demo1_model_read_fails",
               DEMO1,
               "tornimp.obj",
               make_failing_read(),
               {},
               {},
               kModelFailed,
               refusal_line("demo1", "tornimp.obj", "cannot read: Input/output error"),
               255});
  c.push_back({"demo1_model_of_64_kb",
               DEMO1,
               "dode.obj",
               pad_to(65535),
               {},
               {},
               kModelFailed,
               refusal_line("demo1", "dode.obj", "too large: 65535 bytes (at most 65534)"),
               255});
  // 108 bytes a triangle in one 16-bit block: 606 triangles fit, 607 do not.
  c.push_back({"demo2_model_of_607_triangles",
               DEMO2,
               "arkku.obj",
               triangles(607),
               {},
               {},
               kModelFailed,
               refusal_line("demo2", "arkku.obj", "too many triangles: 607 of at most 606"),
               255});
  c.push_back({"demo1_model_of_200_triangles", DEMO1, "arkku.obj", triangles(200), from6, to_end,
               kStartPrompt, "", 0});
  c.push_back({"demo1_model_of_606_triangles", DEMO1, "arkku.obj", triangles(606), from6, to_end,
               kStartPrompt, "", 0});
  // Material files: reported by the parser, the conversion goes on without them.
  c.push_back({"demo1_mtl_missing", DEMO1, "arkku.mtl", remove_it(), from6, to_end, kStartPrompt,
               "TINYOBJ: Failed to parse .mtl file: arkku.mtl\n", 0});
  c.push_back({"demo1_mtl_is_a_directory", DEMO1, "dode.mtl", make_directory(), from6, to_end,
               kStartPrompt, "TINYOBJ: Failed to parse .mtl file: dode.mtl\n", 0});
  c.push_back({"demo2_mtl_unreadable",
               DEMO2,
               "tornimp.mtl",
               make_unreadable(),
               {},
               {},
               kStartPrompt,
               "TINYOBJ: Failed to parse .mtl file: tornimp.mtl\n",
               0});
  c.push_back(
      {"demo2_mtl_cut_in_half", DEMO2, "tornimp.mtl", keep_bytes(0), {}, {}, kStartPrompt, "", 0});
  c.push_back({"demo1_mtl_zero_length", DEMO1, "arkku.mtl", zero_length, from6, to_end,
               kStartPrompt, "", 0});
  return c;
}

class BadFile : public ::testing::TestWithParam<bad_file_case> {};

TEST_P(BadFile, EndsWithItsMessageAndStatusHoldingNothing) {
  const bad_file_case& c = GetParam();
  DataDir data(false);
  c.how(data.file(c.file));
  if (IsSkipped() || HasFatalFailure()) return;
  tc::run_request req = demo_request(c.p, data.path(), c.options, c.args);
  req.terminal = true;
  tc::run_result r = tc::run(req);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(tail(r.out, c.out_tail.size()), c.out_tail) << r.out;
  std::string err_has = c.err_has;
  if (const size_t at = err_has.find("{data}"); at != std::string::npos)
    err_has.replace(at, 6, data.path());
  if (!err_has.empty()) {
    EXPECT_NE(r.err.find(err_has), std::string::npos) << r.err;
  }
  if (c.status != 0) {
    EXPECT_EQ(r.out.find(kStartPrompt), std::string::npos) << "the demo started";
    // The host's line about the file comes last, after the program's own words.
    const size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
    EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1, err_has.size()), err_has)
        << r.err;
  } else {
    EXPECT_EQ(r.err.find("\" in " + data.path() + ": "), std::string::npos) << r.err;
  }
  expect_clean_ending(r);
}

INSTANTIATE_TEST_SUITE_P(Table, BadFile, ::testing::ValuesIn(bad_files()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Too little memory at each allocation of the loading, on the fixture data (flat pictures of a
// few kilobytes, models of four triangles), so that the windows depend only on the programs'
// own buffer sizes. Far-heap windows measured with --conv-kb from 0 to 620, one KB at a time:
//   demo1: 0-1 a model, 2-8 lo1.pcx's file image, 9-13 text buffer, 14-16 and 18-68 VGA
//          buffer, 17 credits.pcx's image, 69-71 lo1.pcx again, 72-76 VGA buffer, 77-79 and
//          287-348 work buffer (then a crash at scene 0), 80-223 a depth tile (32 KB apart),
//          224-286 VGA buffer, from 349 nothing fails.
//   demo2: 0-1 a model, 2-11 f00.pcx's image, 12-13 upscroll.pcx's image, 14-16 text buffer,
//          17-56 VGA buffer, the same again with the free gaps the untested allocations leave
//          up to 315, then 316-394 the renderer at scene 7 ("mgl init failed", status 0),
//          395-538 a depth tile at scene 7, from 539 nothing fails.
// The text and VGA buffers (both programs) and demo2's renderer start are tests/frame's cases.

// The host's line when the loading ends with a far allocation that did not fit.
std::string heap_ran_out(const char* program, unsigned asked, unsigned room, unsigned kb) {
  return std::string(program) + ": the far heap ran out: " + std::to_string(asked) +
         " bytes asked for, " + std::to_string(room) +
         " bytes free in one piece (the far heap is " + std::to_string(kb) +
         " KB: --conv-kb sets it, 0-622, default 620)\n";
}

struct memory_case {
  std::string name;
  program p;
  std::vector<std::string> options;
  std::vector<std::string> args;
  std::string out_tail;
  std::string err_tail;  // stderr ends with this; the far heap's line only where it is there
  int status;
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

std::vector<memory_case> memory_cases() {
  const std::string abort_tile = "failed to allocate ztile ";
  std::vector<memory_case> c = {
      {"demo1_no_far_heap_at_all",
       DEMO1,
       {"--conv-kb=0"},
       {},
       kModelFailed,
       "mgl init failed\n" + heap_ran_out("demo1", 93, 0, 0),
       255},
      {"demo1_third_model_mesh",
       DEMO1,
       {"--conv-kb=1"},
       {},
       kModelFailed,
       "mgl init failed\n" + heap_ran_out("demo1", 432, 160, 1),
       255},
      {"demo1_first_picture_image",
       DEMO1,
       {"--conv-kb=5"},
       {},
       "load_pcx: not enough memory to read picture lo1.pcx\n",
       "mgl init failed\n" + heap_ran_out("demo1", 2930, 752, 5),
       1},
      {"demo1_credits_picture_image",
       DEMO1,
       {"--conv-kb=17"},
       {},
       "load_pcx: not enough memory to read picture credits.pcx\n",
       "mgl init failed\n" + heap_ran_out("demo1", 1244, 624, 17),
       1},
      {"demo1_first_depth_tile",
       DEMO1,
       {"--conv-kb=100"},
       {},
       "init\n",
       abort_tile + "0\nabort\n" + heap_ran_out("demo1", 32768, 4352, 100),
       1},
      {"demo1_last_depth_tile",
       DEMO1,
       {"--conv-kb=200"},
       {},
       "init\n",
       abort_tile + "3\nabort\n" + heap_ran_out("demo1", 32768, 8448, 200),
       1},
      {"demo2_no_far_heap_at_all",
       DEMO2,
       {"--conv-kb=0"},
       {},
       kModelFailed,
       heap_ran_out("demo2", 93, 0, 0),
       255},
      {"demo2_first_picture_image",
       DEMO2,
       {"--conv-kb=5"},
       {},
       "load_pcx: not enough memory to read picture f00.pcx\n",
       heap_ran_out("demo2", 2930, 752, 5),
       1},
      {"demo2_scroll_picture_image",
       DEMO2,
       {"--conv-kb=12"},
       {},
       "load_pcx: not enough memory to read picture upscroll.pcx\n",
       heap_ran_out("demo2", 4556, 3312, 12),
       1},
      {"demo2_first_depth_tile_at_the_rings",
       DEMO2,
       {"--conv-kb=420"},
       {},
       kStartPrompt,
       abort_tile + "0\nabort\n",
       1},
      {"demo2_last_depth_tile_at_the_rings",
       DEMO2,
       {"--conv-kb=520"},
       {},
       kStartPrompt,
       abort_tile + "3\nabort\n",
       1},
      // XMS blocks are not checked by demo1: stores into and fetches from a block it could not
      // get fail in the block store, and the chain runs to its end.
      {"demo1_xms_probe_block_only",
       DEMO1,
       {"--xms-kb=1", "--duration=600"},
       {},
       kStartPrompt,
       "",
       0},
      {"demo1_xms_without_the_tower_blocks",
       DEMO1,
       {"--xms-kb=1000", "--duration=600"},
       {},
       kStartPrompt,
       "",
       0},
      {"demo1_xms_five_handles",
       DEMO1,
       {"--xms-handles=5", "--duration=600"},
       {},
       kStartPrompt,
       "",
       0},
      {"demo2_xms_city_block",
       DEMO2,
       {"--xms-kb=6800"},
       {},
       "Anim Block info: lock counter=0, available handle=31, size=6400 KB.\n"
       "Free memory: max=400 KB, total=400 KB.\n\nxms alloc failed!\n",
       "demo2: the XMS driver refused 500 KB: 400 KB free in one block (the driver has 6800 KB: "
       "--xms-kb sets it, 0-65535, default 16384)\n",
       1},
      {"demo2_xms_out_of_handles_at_tower",
       DEMO2,
       {"--xms-handles=2"},
       {},
       "City Block info: lock counter=0, available handle=0, size=500 KB.\n"
       "Free memory: max=9484 KB, total=9484 KB.\n\nxms alloc failed!\n",
       "demo2: the XMS driver refused 500 KB: all of its 2 handles are in use (--xms-handles "
       "sets them, 0-255, default 32)\n",
       1},
  };
  return c;
}

class OutOfMemory : public ::testing::TestWithParam<memory_case> {};

TEST_P(OutOfMemory, EndsWithItsMessageAndStatusHoldingNothing) {
  const memory_case& c = GetParam();
  DataDir data(true);
  tc::run_request req = demo_request(c.p, data.path(), c.options, c.args);
  req.terminal = true;
  tc::run_result r = tc::run(req);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(tail(r.out, c.out_tail.size()), c.out_tail) << r.out;
  EXPECT_EQ(tail(r.err, c.err_tail.size()), c.err_tail) << r.err;
  if (c.err_tail.find("the far heap ran out") == std::string::npos) {
    EXPECT_EQ(r.err.find("the far heap ran out"), std::string::npos) << r.err;
  }
  expect_clean_ending(r);
}

INSTANTIATE_TEST_SUITE_P(Table, OutOfMemory, ::testing::ValuesIn(memory_cases()),
                         [](const auto& info) { return info.param.name; });

// demo1 allocates its work buffer last; a missing one ends the loading with its own line.
TEST(OutOfMemoryWorkBuffer, Demo1WorkBufferFailsCleanly) {
  DataDir data(true);
  tc::run_request req = demo_request(DEMO1, data.path(), {"--conv-kb=300", "--duration=600"});
  tc::run_result r = tc::run(req);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("failed to alloc work buffer\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("segmentation fault"), std::string::npos) << r.err;
  expect_clean_ending(r);
}

// ---------------------------------------------------------------------------------------------
// Ctrl+C (SIGINT, or SIGTERM from the system) at each phase. Stdin is a pseudo-terminal; on the
// real clock the platform puts it in raw mode, and must give it back as it was.

struct interrupt_case {
  std::string name;
  program p;
  std::vector<std::string> options;
  std::vector<std::string> args;
  std::string cue;  // sent once stdout + stderr hold this ...
  int delay_ms;     // ... and this much later
  int signal;
  int status;
  std::string err_tail;
  bool started;  // the start prompt was printed
};

void PrintTo(const interrupt_case& c, std::ostream* os) { *os << c.name; }

std::vector<interrupt_case> interrupt_cases() {
  // XMS moves made slow (3 us a byte) keep demo1's picture loading going for about 2 s.
  return {
      {"demo1_while_loading",
       DEMO1,
       {"--clock=real", "--cpu-xms-ns=3000"},
       {},
       "loading pcx...\n",
       0,
       SIGINT,
       1,
       "interrupted\n",
       false},
      {"demo1_at_the_start_key",
       DEMO1,
       {"--clock=real", "--trace", "--keys=600000:space"},
       {},
       kStartPrompt,
       100,
       SIGINT,
       1,
       "interrupted\n",
       true},
      {"demo1_at_the_start_key_from_the_terminal",
       DEMO1,
       {"--clock=real", "--trace", kNoKeyScript},
       {},
       kStartPrompt,
       100,
       SIGINT,
       1,
       "interrupted\n",
       true},
      {"demo1_running_the_models",
       DEMO1,
       {"--clock=real", "--trace", "--duration=600"},
       {"6"},
       "trace: scene 6",
       300,
       SIGINT,
       1,
       "interrupted\n",
       true},
      {"demo2_running_the_rings",
       DEMO2,
       {"--clock=real", "--trace", "--duration=600"},
       {},
       "trace: scene 7",
       300,
       SIGINT,
       1,
       "interrupted\n",
       true},
      {"demo2_running_in_text_mode",
       DEMO2,
       {"--trace", "--duration=600"},
       {},
       "trace: scene 0",
       0,
       SIGINT,
       1,
       "interrupted\n",
       true},
      // SIGTERM is no DOS signal: the platform ends the program as SIGINT's default action
      // does, exit handlers first, with the shell's status.
      {"demo2_terminated_while_running",
       DEMO2,
       {"--clock=real", "--trace", "--duration=600"},
       {},
       "trace: scene 7",
       300,
       SIGTERM,
       143,
       "demo2: terminated\n",
       true},
  };
}

tc::run_result interrupt(const interrupt_case& c, const std::string& data) {
  tc::run_request req = demo_request(c.p, data, c.options, c.args);
  req.terminal = true;
  bool sent = false;
  req.on_output = [&](const std::string& out, const std::string& err) {
    if (sent || (out + err).find(c.cue) == std::string::npos) return 0;
    sent = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
    return c.signal;
  };
  return tc::run(req);
}

void expect_interrupted(const interrupt_case& c, const tc::run_result& r) {
  ASSERT_EQ(r.signals_sent.size(), 1u) << "the cue never came\n" << r.out << r.err;
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(tail(r.err, c.err_tail.size()), c.err_tail) << r.err;
  EXPECT_EQ(r.out.find(kStartPrompt) != std::string::npos, c.started) << r.out;
  if (c.cue == kStartPrompt) {
    EXPECT_EQ(rl::traced_scenes(r.err), std::vector<int>{}) << "interrupted after the start key";
  }
  expect_clean_ending(r);
}

class Interrupt : public ::testing::TestWithParam<interrupt_case> {
 protected:
  static std::string data_;
  static void SetUpTestSuite() {
    data_ = tc::make_temp_dir("interrupt");
    rl::write_fixture_data(data_);
  }
  static void TearDownTestSuite() { tc::remove_tree(data_); }
};
std::string Interrupt::data_;

TEST_P(Interrupt, EndsWithItsMessageAndStatusHoldingNothing) {
  const interrupt_case& c = GetParam();
  expect_interrupted(c, interrupt(c, data_));
}

INSTANTIATE_TEST_SUITE_P(Table, Interrupt, ::testing::ValuesIn(interrupt_cases()),
                         [](const auto& info) { return info.param.name; });

// demo2 installs its signal handlers only at scene 7's set-up: before that the platform's
// default action ends it ("demo2: interrupted", status 130), running its exit handlers, so
// every XMS block and far-heap buffer of the loading is given back.
std::vector<interrupt_case> demo2_early_interrupts() {
  return {
      {"demo2_while_loading",
       DEMO2,
       {"--clock=real", "--cpu-xms-ns=300"},
       {},
       "loading anim...\n",
       0,
       SIGINT,
       130,
       "demo2: interrupted\n",
       false},
      {"demo2_at_the_start_key",
       DEMO2,
       {"--clock=real", "--trace", kNoKeyScript},
       {},
       kStartPrompt,
       100,
       SIGINT,
       130,
       "demo2: interrupted\n",
       true},
  };
}

INSTANTIATE_TEST_SUITE_P(BeforeHandlers, Interrupt, ::testing::ValuesIn(demo2_early_interrupts()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
