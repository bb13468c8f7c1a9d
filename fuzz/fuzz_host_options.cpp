// fuzz_host_options - the host option parser: pc_reset_machine with an option vector made from
// the input, one option per line (NUL also separates).
//
// The options that name host paths are pointed into a sandbox directory (the process's working
// directory, emptied after every input), so the fuzzer never writes elsewhere on the host.
// "--headless" always comes first: no window or sound device is ever opened. The ffmpeg that a
// video file would start is a stand-in that ends at once (stand_in_ffmpeg).
#include <algorithm>
#include <cstring>

#include "fuzz_common.h"
#include "machine.h"

namespace {

std::string sandbox;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool ends_with_video(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return tail == ".mp4" || tail == ".mkv";
}

// A non-empty path value becomes a fixed one in the sandbox (keeping a video file's suffix).
std::string confine(const std::string& arg) {
  static const char* const kPathOptions[] = {"--record=", "--record-raw=", "--opl-log=", "--data="};
  for (const char* p : kPathOptions) {
    if (!starts_with(arg, p) || arg.size() == std::strlen(p)) continue;
    const std::string value = arg.substr(std::strlen(p));
    if (std::strcmp(p, "--data=") == 0) return std::string(p) + sandbox;
    if (std::strcmp(p, "--opl-log=") == 0) return std::string(p) + sandbox + "/out/opl.log";
    return std::string(p) + sandbox + "/out/" + (p[8] == '-' ? "raw" : "rec") +
           (ends_with_video(value) ? ".mp4" : "");
  }
  return arg;
}

void empty_sandbox() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

// A video file's encoders and muxer are ffmpeg processes. Here "ffmpeg" is a program that ends
// at once, and one encoder is asked for, so an input that records a video starts two short
// processes (the capture then fails as it does when ffmpeg stops) instead of real encoders.
void stand_in_ffmpeg() {
  static const std::string bin = sandbox + ".bin";
  std::error_code ec;
  std::filesystem::create_directories(bin, ec);
  FZ_CHECK(!ec);
  const char* truth = access("/bin/true", X_OK) == 0 ? "/bin/true" : "/usr/bin/true";
  std::filesystem::remove(bin + "/ffmpeg", ec);
  std::filesystem::create_symlink(truth, bin + "/ffmpeg", ec);
  FZ_CHECK(!ec);
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(bin, e);
  });
  setenv("PATH", bin.c_str(), 1);
  setenv("MORVALEN_VIDEO_ENCODERS", "1", 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sandbox = fz::data_dir("options");
  stand_in_ffmpeg();
  FZ_CHECK(chdir(sandbox.c_str()) == 0);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"--headless"};
  std::string cur;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n' || data[i] == 0) {
      if (args.size() < 64) args.push_back(confine(cur));
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  const bool ok = pc_reset_machine(static_cast<int>(argv.size()), argv.data());
  if (ok) {
    const pc::Options& o = pc::machine().opt;
    FZ_CHECK(o.headless);
    FZ_CHECK(o.conv_kb <= 622 && o.xms_kb <= 65535 && o.xms_handles <= 255);
    FZ_CHECK(o.cpu_kbhit_ns >= 1);
    FZ_CHECK(std::is_sorted(
        o.keys.begin(), o.keys.end(),
        [](const pc::ScriptKey& a, const pc::ScriptKey& b) { return a.time < b.time; }));
    FZ_CHECK(farcoreleft() == o.conv_kb * 1024u);
  }
  // The next input starts from a fresh default machine; a recorder or log it made is closed.
  if (ok) {
    fz::reset_machine(sandbox);
    empty_sandbox();
  }
  return 0;
}
