// fuzz_common.h - what the fuzz targets share: a private data directory (the DOS current
// directory of the emulated machine, empty: inputs reach the readers as files served from
// memory under their DOS names) and a check that ends the run with a crash report when an
// invariant breaks.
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

#include "machine.h"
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

// The input as the file dos_name of the data directory: the DOS file layer serves it from
// memory, exactly as it would read it from disk, without a write and a read per input.
inline void serve(const char* dos_name, const uint8_t* data, size_t size) {
  FZ_CHECK(pc::dos_serve_memory_file(dos_name, data, size));
}

// A default machine (headless, virtual clock) whose DOS current directory is dir.
inline void reset_machine(const std::string& dir) {
  std::string data = "--data=" + dir;
  const char* argv[] = {"--headless", data.c_str()};
  FZ_CHECK(pc_reset_machine(2, argv));
}

}  // namespace fz
