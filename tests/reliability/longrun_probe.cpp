// longrun_probe - demo2 as its own main runs it, plus a front end that reports what the program
// holds at every scene set-up and at the end, one line each on the error stream:
//   mem: scene S tick T far_free=B far_blocks=N xms_handles=N xms_kb=K rss_kb=K
//   mem: exit status S far_blocks=N xms_handles=N rss_kb=K
// (far-heap free bytes and blocks, XMS handles in use and their kilobytes, the host process's
// resident memory). Host options as for demo2; scripts/longrun.sh runs it for 24 hours.
#include <cstdio>
#include <cstring>
#include <memory>

#include "machine.h"
#include "sonvira.h"

namespace {

long resident_kb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

void xms_in_use(uint32_t* handles, uint32_t* kb) {
  *handles = 0;
  *kb = 0;
  for (const pc::XmsHandle& h : pc::machine().xms.handles) {
    if (!h.used) continue;
    ++*handles;
    *kb += h.kb;
  }
}

// Called by the machine between events; reads the program's state, never calls into it.
class MemoryProbe final : public pc::FrontEnd {
 public:
  bool wants_audio() const override { return false; }

  void poll(pc::ps_t) override {
    if (!tick_clock_running || scene_changed != 0) return;
    if (reported_ && scene == last_scene_ && scene_start_tick == last_start_) return;
    reported_ = true;
    last_scene_ = scene;
    last_start_ = scene_start_tick;
    uint32_t handles = 0, kb = 0;
    xms_in_use(&handles, &kb);
    std::fprintf(
        stderr,
        "mem: scene %d tick %ld far_free=%lu far_blocks=%lu xms_handles=%lu xms_kb=%lu "
        "rss_kb=%ld\n",
        static_cast<int>(scene), static_cast<long>(scene_start_tick),
        static_cast<unsigned long>(farcoreleft()), static_cast<unsigned long>(pc_far_heap_blocks()),
        static_cast<unsigned long>(handles), static_cast<unsigned long>(kb), resident_kb());
  }

  // After the platform's own leftover report.
  bool finish(int status) override {
    uint32_t handles = 0, kb = 0;
    xms_in_use(&handles, &kb);
    std::fprintf(stderr, "mem: exit status %d far_blocks=%lu xms_handles=%lu rss_kb=%ld\n", status,
                 static_cast<unsigned long>(pc_far_heap_blocks()),
                 static_cast<unsigned long>(handles), resident_kb());
    return true;
  }

 private:
  bool reported_ = false;
  int16_t last_scene_ = -1;
  int32_t last_start_ = 0;
};

int probe_main(int argc, char** argv) {
  pc::add_front_end(std::make_unique<MemoryProbe>());
  demo_edition = EDITION_DEMO2;
  return sonvira_main(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  return pc_run(argc, argv, pc_program{"demo2", probe_main, false});
}
