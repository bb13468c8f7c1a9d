// host_services.cpp - the table of host services the core calls (core/host_services.h).
#include "host_services.h"

#include <cstdio>
#include <memory>

#include "files.h"
#include "host_clock.h"
#include "progress_line.h"

namespace pc {

namespace {

bool check_output_file(const std::string& path, const char* option, const std::string& made_dir,
                       std::string* error) {
  if (!output_parent_exists(path, option, error, made_dir)) return false;
  std::string why;
  if (!can_create_file(path, &why)) {
    *error = std::string(option) + ": cannot create \"" + path + "\": " + why;
    return false;
  }
  return true;
}

// The seek's line on the terminal; when it is done, one line saying how long it took.
void seek_progress(const char* program, int64_t now_ps, int64_t target_ps, int scene, bool done,
                   int64_t host_ns) {
  static std::unique_ptr<ProgressLine> line;
  if (!line) {
    char label[96];
    std::snprintf(label, sizeof label, "%s: seeking %.1f s", program,
                  static_cast<double>(target_ps) / PS_PER_SECOND);
    line = std::make_unique<ProgressLine>(label, target_ps);
    line->start();
  }
  if (!done) {
#ifndef __EMSCRIPTEN__  // the page shows the seek itself; its console is no terminal
    line->update(now_ps, scene);
#endif
    return;
  }
  line->clear();
  line.reset();
  if (now_ps >= target_ps)
    std::fprintf(stderr, "%s: at %.1f s after %.2f s of seeking\n", program,
                 static_cast<double>(target_ps) / PS_PER_SECOND,
                 static_cast<double>(host_ns) / 1e9);
}

constexpr HostServices SERVICES = {host_ns, check_output_file, seek_progress};

}  // namespace

const HostServices& host_services() { return SERVICES; }

}  // namespace pc
