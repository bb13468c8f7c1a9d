// fuzz_common.h - what the fuzz targets share: a private data directory (the DOS current
// directory of the emulated machine), written afresh for every input, and a check that ends
// the run with a crash report when an invariant breaks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pc.h"

namespace fz {

// Aborts (a crash libFuzzer reports and saves) when cond is false.
#define FZ_CHECK(cond)                                                                    \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// A fresh directory under $TMPDIR for this process, removed at exit.
inline const std::string& data_dir(const char* tag) {
  static std::string dir;
  if (dir.empty()) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    dir = (base / ("morvalen-fuzz-" + std::string(tag) + "-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    FZ_CHECK(!ec);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(dir, e);
    });
  }
  return dir;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  FZ_CHECK(f != nullptr);
  if (size > 0) FZ_CHECK(std::fwrite(data, 1, size, f) == size);
  FZ_CHECK(std::fclose(f) == 0);
}

inline void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A default machine (headless, virtual clock) whose DOS current directory is dir.
inline void reset_machine(const std::string& dir) {
  std::string data = "--data=" + dir;
  const char* argv[] = {"--headless", data.c_str()};
  FZ_CHECK(pc_reset_machine(2, argv));
}

}  // namespace fz
