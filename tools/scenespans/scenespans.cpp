// scenespans: the scene spans of every run the web page offers, measured by running the programs
// themselves headless on the virtual clock, written as one JSON file for the page's timeline.
//
//   scenespans OUT.json DATA_DIR
//
// A run's spans are the moments its program announces a scene (pc_show_scene, the window's
// title), in emulated seconds from power-on as --start-at and the page's t count them, each
// span lasting until the next one and the last until the run ends:
//   {"demo1": {"2": {"end": S, "spans": [{"scene": N, "name": "...", "from": S, "to": S}, ...]},
//              "0": {...}, ... one per start scene 0-7},
//    "demo2": {"end": S, "loop": S, "spans": [...]}}
// demo1 runs to its own end from each start scene. demo2 never ends: its spans run through its
// first pass and one turn of the loop that repeats after it, to where the loop begins again
// ("end"); "loop" is where the repeated part begins. The runs go side by side, one child
// process each (the demo's state is the process's), and take a few seconds.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "pc.h"
#include "sonvira.h"

namespace {

struct Span {
  int scene;
  std::string name;
  double from;
};

// Takes the program's announcements and writes "seconds<TAB>text" lines to a descriptor; a
// demo2 run is ended (as Escape would) when its loop's first scene comes back a second time.
class SpanLog final : public pc::FrontEnd {
 public:
  SpanLog(int fd, bool stop_at_second_loop) : fd_(fd), stop_(stop_at_second_loop) {}
  bool wants_audio() const override { return false; }
  void status(const std::string& text) override {
    if (text.rfind("scene ", 0) != 0) return;
    put(text);
    if (stop_ && text.rfind("scene 0", 0) == 0 && ++zeros_ == 3) pc::request_quit();
  }
  bool finish(int) override {
    put("end");
    return true;
  }

 private:
  void put(const std::string& text) {
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%.6f\t%s\n",
                                double(pc::clock_now()) / double(pc::PS_PER_SECOND), text.c_str());
    if (n > 0 && write(fd_, line, size_t(n)) != n) std::perror("scenespans: write");
  }
  int fd_;
  bool stop_;
  int zeros_ = 0;
};

struct Run {
  int edition;  // 1 or 2
  int scene;    // demo1's start scene, -1 for demo2
  int fd = -1;  // the child's lines
  pid_t pid = -1;
  std::string text{};
};

int g_fd = -1;
bool g_stop = false;

int run_main(int argc, char** argv) {
  pc::add_front_end(std::make_unique<SpanLog>(g_fd, g_stop));
  return sonvira_main(argc, argv);
}

bool start(Run& r, const std::string& data) {
  int p[2];
  if (pipe(p) != 0) return false;
  r.pid = fork();
  if (r.pid < 0) return false;
  if (r.pid == 0) {
    close(p[0]);
    if (!freopen("/dev/null", "w", stdout)) _exit(3);
    g_fd = p[1];
    g_stop = r.edition == 2;
    demo_edition = r.edition == 1 ? EDITION_DEMO1 : EDITION_DEMO2;
    std::vector<std::string> words = {r.edition == 1 ? "demo1" : "demo2", "--headless",
                                      "--data=" + data, "--keys=0:space"};
    if (r.scene >= 0) words.push_back(std::to_string(r.scene));
    if (r.edition == 2) words.push_back("--duration=3600");  // past the loop's second turn
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pc_program program{r.edition == 1 ? "demo1" : "demo2", run_main, r.edition == 1,
                             "music.dat"};
    _exit(pc_run(int(words.size()), argv.data(), program));
  }
  close(p[1]);
  r.fd = p[0];
  return true;
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The child's lines into spans; false when the run gave none or did not end.
bool spans_of(const std::string& text, std::vector<Span>* spans, double* end) {
  size_t at = 0;
  bool ended = false;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    const double t = std::stod(line.substr(0, tab));
    const std::string what = line.substr(tab + 1);
    if (what == "end") {
      *end = t;
      ended = true;
      continue;
    }
    const size_t colon = what.find(':');  // "scene N: name"
    Span s{std::stoi(what.substr(6)), colon == std::string::npos ? "" : what.substr(colon + 2), t};
    spans->push_back(s);
  }
  return ended && !spans->empty();
}

void write_spans(FILE* out, const std::vector<Span>& spans, size_t n, double end) {
  std::fputs("\"spans\": [", out);
  for (size_t i = 0; i < n; i++) {
    const double to = i + 1 < spans.size() ? spans[i + 1].from : end;
    std::fprintf(out, "%s\n    {\"scene\": %d, \"name\": %s, \"from\": %.3f, \"to\": %.3f}",
                 i ? "," : "", spans[i].scene, json_text(spans[i].name).c_str(), spans[i].from, to);
  }
  std::fputs("]", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scenespans OUT.json DATA_DIR\n");
    return 2;
  }
  std::vector<Run> runs;
  for (int s = 0; s < 8; s++) runs.push_back({1, s});
  runs.push_back({2, -1});
  for (Run& r : runs)
    if (!start(r, argv[2])) {
      std::perror("scenespans: cannot start a run");
      return 1;
    }
  bool ok = true;
  for (Run& r : runs) {
    char buf[4096];
    ssize_t n;
    while ((n = read(r.fd, buf, sizeof buf)) > 0) r.text.append(buf, size_t(n));
    close(r.fd);
    int status = 0;
    waitpid(r.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "scenespans: the run of demo%d (scene %d) failed\n", r.edition, r.scene);
      ok = false;
    }
  }
  if (!ok) return 1;
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) {
    std::perror(tmp.c_str());
    return 1;
  }
  std::fputs("{\"demo1\": {", out);
  for (size_t i = 0; i < 8; i++) {
    std::vector<Span> spans;
    double end = 0;
    if (!spans_of(runs[i].text, &spans, &end)) {
      std::fprintf(stderr, "scenespans: demo1 from scene %zu announced no scenes\n", i);
      return 1;
    }
    std::fprintf(out, "%s\n  \"%zu\": {\"end\": %.3f, ", i ? "," : "", i, end);
    write_spans(out, spans, spans.size(), end);
    std::fputs("}", out);
  }
  std::vector<Span> spans;
  double end = 0;
  // demo2: the first pass, one turn of the loop, cut where the loop's first scene comes back.
  if (!spans_of(runs[8].text, &spans, &end)) {
    std::fprintf(stderr, "scenespans: demo2 announced no scenes\n");
    return 1;
  }
  std::vector<size_t> zeros;
  for (size_t i = 0; i < spans.size(); i++)
    if (spans[i].scene == 0) zeros.push_back(i);
  if (zeros.size() < 3) {
    std::fprintf(stderr, "scenespans: demo2's loop did not come round twice\n");
    return 1;
  }
  std::fprintf(out, "},\n\"demo2\": {\"end\": %.3f, \"loop\": %.3f, ", spans[zeros[2]].from,
               spans[zeros[1]].from);
  write_spans(out, spans, zeros[2], spans[zeros[2]].from);
  std::fputs("}}\n", out);
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
