// machine.cpp - the machine's life cycle and its one timeline.
//
// Events (PIT periods, latched IRQ 0, retrace starts, scripted keys, the --duration end, the
// millisecond pace points) are delivered in time order by deliver_due, only on the main line.
// Equal times go in that order. The earliest event time is cached; whatever can move an event
// calls invalidate_events().
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <cstdarg>
#include <ctime>
#include <thread>

#include "font.h"
#include "host_services.h"
#include "machine.h"
#include "probe.h"

namespace pc {

// Builds, runs and ends the one emulated machine, and moves its clock. pc_run splits the command
// line, builds the machine, runs the program's main under run_guarded and tears the machine down;
// pc_exit reaches the same teardown by throwing ExitUnwind to that guard. Meanwhile deliver_due
// handles what has fallen due up to tl.now, and wait_for_next_event first moves tl.now to the next
// event. Interrupt routines started by run_isr see a frozen time, and their cost is added to
// tl.now when they return.
Machine* g_current_machine = nullptr;

namespace {

std::unique_ptr<Machine> g_machine;
int g_catch_depth = 0;
int g_start_failure_status = 2;  // the status of a machine that could not be built
constexpr ps_t PACE_STEP = PS_PER_MS;
// A real-time run may get this far ahead of the host clock before it sleeps back to it: one
// wake-up per two pace points or so, not one per point (wake-ups are most of an idle run's
// CPU time); 2 ms early is far below what a frame or the sound buffer shows.
constexpr int64_t PACE_AHEAD_NS = 2'000'000;
constexpr ps_t NEVER = INT64_MAX;
// How often a seek shows its progress and lets the front ends poll (window events), host time.
constexpr int64_t SEEK_SHOW_NS = 50'000'000;

void discard_machine() {
  if (!g_machine) return;
  Machine& m = *g_machine;
  if (!m.finished) {
    for (auto& fe : m.fes) fe->finish(0);
    m.finished = true;
  }
  opl_close(m);
  dos_close_files(m);
  terminal_restore();
  g_current_machine = nullptr;
  g_machine.reset();
}

// At process end, a machine that no pc_run finished still closes its files.
struct MachineReaper {
  // g_reaper is declared after g_machine and so destroyed before it, which leaves the machine
  // still alive here.
  ~MachineReaper() { discard_machine(); }
} g_reaper;

enum class Ev { none, seek, pit, latched, retrace, key, duration, pace };

ps_t retrace_time(Machine& m) { return m.vga.next_retrace_start(m.tl.last_retrace); }

Ev earliest(Machine& m, ps_t* at) {
  Ev e = Ev::none;
  ps_t t = NEVER;
  auto consider = [&](Ev kind, ps_t when) {
    if (when < t) {
      t = when;
      e = kind;
    }
  };
  // First: whatever else falls at the seek's moment belongs to the run after it.
  if (m.seek.active) consider(Ev::seek, m.seek.to);
  if (m.pit.running) consider(Ev::pit, m.pit.next_irq);
  if (irq0_latched_deliverable(m)) consider(Ev::latched, m.pic.irr_time);
  consider(Ev::retrace, retrace_time(m));
  consider(Ev::key, kbd_next_script_time(m));
  if (!m.tl.duration_done) {
    if (m.opt.duration_given) consider(Ev::duration, m.opt.duration);
    if (m.music_over_at >= 0) consider(Ev::duration, m.music_over_at);
  }
  consider(Ev::pace, m.tl.next_pace);
  *at = t;
  return e;
}

void pace_host(Machine& m, ps_t at) {
  if (m.clock != ClockMode::real) return;
  for (const auto& fe : m.fes)
    if (fe->keeps_real_time()) return;
  int64_t target = m.host_start_ns + at / PS_PER_NS;
  int64_t host = host_services().monotonic_ns();
  if (host - target > 250'000'000) {
    m.host_start_ns += host - target;  // far behind (a stall): don't race to catch up
  } else if (target - host > PACE_AHEAD_NS) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(target - host));
  }
}

void retrace(Machine& m, ps_t at) {
  m.tl.last_retrace = at;
  m.vga.on_retrace(at);
  uint64_t index = m.tl.retraces++;
  if (m.seek.active) return;  // nothing is shown before the moment
  bool rgb = false, raw = false;
  for (auto& fe : m.fes) {
    rgb = rgb || fe->wants_rgb();
    raw = raw || fe->wants_raw();
  }
  if (rgb) {
    m.vga.scanout_kept(m.rgb);
    m.rgb.index = index;
    m.rgb.time = at;
    for (auto& fe : m.fes)
      if (fe->wants_rgb()) fe->frame(m.rgb);
  }
  if (raw) {
    m.vga.raw(m.rawf);
    m.rawf.index = index;
    m.rawf.time = at;
    for (auto& fe : m.fes)
      if (fe->wants_raw()) fe->raw(m.rawf);
  }
}

std::string seek_text(const Machine& m, ps_t now) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "seeking %.0f s of %.0f s",
                std::floor(static_cast<double>(now) / PS_PER_SECOND),
                static_cast<double>(m.seek.to) / PS_PER_SECOND);
  return buf;
}

// A pace point of the seek: the front ends hear nothing; every SEEK_SHOW_NS of host time they
// poll (a window's events, a close) and are told how far the seek is.
void seek_pace(Machine& m, ps_t at) {
  const int64_t host = host_services().monotonic_ns();
  if (host - m.seek.shown_ns < SEEK_SHOW_NS) return;
  m.seek.shown_ns = host;
  for (auto& fe : m.fes) {
    fe->poll(at);
    fe->seek(at, m.seek.to, false);
  }
  const std::string text = seek_text(m, at);
  for (auto& fe : m.fes) fe->status(text);
  host_services().seek_progress(m.program.c_str(), at, m.seek.to, m.scene, false, 0);
}

// The moment is reached: the chip's sound up to it is made and dropped, and the run goes on
// as usual from here, paced (on the real clock) from this moment.
void end_seek(Machine& m) {
  opl_render_to(m, m.seek.to);
  opl_hand_over(m, true);
  m.seek.active = false;
  opl_choose_thread(m, nullptr);
  const int64_t host = host_services().monotonic_ns();
  host_services().seek_progress(m.program.c_str(), m.seek.to, m.seek.to, m.scene, true,
                                host - m.seek.started_ns);
  m.host_start_ns = host - m.seek.to / PS_PER_NS;
  m.rgb = RgbFrame();  // the first frame is scanned out whole
  for (auto& fe : m.fes) {
    fe->seek(m.seek.to, m.seek.to, true);
    fe->status(m.status);
    fe->poll(m.seek.to);
  }
}

void process(Machine& m) {
  ps_t at = 0;
  Ev e = earliest(m, &at);
  m.tl.due_dirty = true;
  switch (e) {
    case Ev::seek: end_seek(m); break;
    case Ev::pit: pit_fire(m); break;
    case Ev::latched: irq0_deliver_latched(m); break;
    case Ev::retrace: retrace(m, at); break;
    case Ev::key: kbd_script_event(m); break;
    case Ev::duration:
      m.tl.duration_done = true;
      kbd_quit();
      break;
    case Ev::pace:
      m.tl.next_pace = at + PACE_STEP;
      opl_render_to(m, at);
      opl_hand_over(m, false);
      kbd_poll_terminal(m);
      if (m.seek.active) {
        seek_pace(m, at);
        break;
      }
      for (auto& fe : m.fes) fe->poll(at);
      pace_host(m, at);
      for (auto& fe : m.fes) fe->pace(at);
      break;
    case Ev::none: break;
  }
}

// The clock a run goes by: the one asked for, else real with a window and virtual without.
ClockMode run_clock(const Options& o, bool interactive) {
  if (o.clock != ClockMode::unset) return o.clock;
  return interactive ? ClockMode::real : ClockMode::virtual_;
}

}  // namespace

void start_failure(int status) { g_start_failure_status = status; }

Machine& machine_build_default() {
  if (!g_machine) {
    std::string error;
    Options o;
    o.headless = true;  // never a window or sound device
    if (!build_machine(o, pc_program{"pc", nullptr, true}, &error)) {
      std::fprintf(stderr, "pc: cannot build the default machine: %s\n", error.c_str());
      std::exit(3);
    }
  }
  return *g_machine;
}

bool build_machine(const Options& given, const pc_program& program, std::string* error) {
  // A seeked run's outputs begin at its moment, as a recording from there would.
  Options o = given;
  const bool seeking = o.start_at_given && o.start_at > 0;
  if (seeking) o.record_from = std::max(o.record_from, o.start_at);
  *error = start_at_fault(o, program, "--start-at");
  if (!error->empty()) return false;
  if (!check_front_end_options(o, program, error)) return false;
  if (!o.data_dir.empty()) {
    struct stat st;
    if (stat(o.data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = "--data: \"" + o.data_dir + "\" is not a directory";
      return false;
    }
  }
  if (!o.opl_log.empty() &&
      !host_services().check_output_file(o.opl_log, "--opl-log", record_dir_made(o), error))
    return false;
  FrontEndList fes;
  if (!make_front_ends(o, program, &fes, error)) return false;
  if (seeking) {
    bool interactive = false;
    for (auto& fe : fes) interactive = interactive || fe->interactive();
    *error =
        start_at_fault(o, program, "--start-at",
                       ends_with_the_music(o, program, interactive, run_clock(o, interactive)));
    if (!error->empty()) {
      for (auto& fe : fes) fe->finish(2);
      return false;
    }
  }
  FILE* log = nullptr;
  if (!o.opl_log.empty()) {
    log = std::fopen(o.opl_log.c_str(), "w");
    if (!log) {
      *error = "--opl-log: cannot create \"" + o.opl_log + "\": " + std::strerror(errno);
      fes.clear();  // dropped before the run: they leave nothing behind
      return false;
    }
  }
  discard_machine();
  clear_inbox();  // requests were meant for the old machine
  g_machine = std::make_unique<Machine>();
  g_current_machine = g_machine.get();
  Machine& m = *g_machine;
  m.opt = o;
  m.program = program.name;
  m.ends_by_itself = program.ends_by_itself;
  m.run_seconds = program.run_seconds;
  m.fes = std::move(fes);
  if (std::unique_ptr<FrontEnd> probe = make_probe(program.name)) m.fes.push_back(std::move(probe));
  for (auto& fe : m.fes) m.kb.interactive_fe = m.kb.interactive_fe || fe->interactive();
  m.clock = run_clock(o, m.kb.interactive_fe);
  m.kb.terminal_source = m.clock == ClockMode::real && isatty(0);
  m.end_with_music = ends_with_the_music(o, program, m.kb.interactive_fe, m.clock);
  m.seek.active = seeking;
  m.seek.to = o.start_at;
  m.seek.started_ns = m.seek.shown_ns = host_services().monotonic_ns();
  if (m.end_with_music && o.headless)
    std::fprintf(stderr,
                 "%s: headless on the virtual clock, with nothing to show: the run ends when its "
                 "music has ended (--duration=SECONDS sets another length)\n",
                 program.name);
  // The start key at once, where no one will press it, or where the run is seeked past it.
  if (!o.keys_given && ((!m.kb.interactive_fe && !m.kb.terminal_source) || seeking))
    m.opt.keys = {ScriptKey{0, ' ', 0x39}};
  m.rt.time_base = m.clock == ClockMode::virtual_ ? 800971200u  // 1995-05-20 12:00:00 UTC
                                                  : static_cast<uint32_t>(std::time(nullptr));
  if (o.seed_given) m.rt.rand_state = o.seed;
  mem_power_on(m);
  ivt_power_on(m);
  pit_power_on(m);
  xms_power_on(m);
  kbd_power_on(m);
  m.vga.power_on(0);
  if (m.opt.trace) std::fputs(font_trace_text(font_console()).c_str(), stderr);
  m.opl.log = log;
  opl_power_on(m);
  m.host_start_ns = host_services().monotonic_ns();
  invalidate_events();
  return true;
}

void invalidate_events() {
  if (g_machine) g_machine->tl.due_dirty = true;
}

ps_t next_event_time() {
  ps_t t = 0;
  earliest(machine(), &t);
  return t;
}

void deliver_due() {
  Machine& m = machine();
  Timeline& tl = m.tl;
  if (!tl.due_dirty && tl.now < tl.next_due) return;  // nothing due: the common case
  // An event that falls due while an interrupt routine runs stays pending until a later call from
  // the main line.
  if (tl.in_isr || in_emergency()) return;
  // One event per round, because handling it can move others or, through interrupt cost, push
  // tl.now past further ones.
  for (;;) {
    if (tl.due_dirty) {
      earliest(m, &tl.next_due);
      tl.due_dirty = false;
    }
    if (tl.now < tl.next_due) return;
    process(m);
  }
}

ps_t clock_now() {
  const Machine& m = machine();
  return m.tl.in_isr ? m.tl.isr_time : m.tl.now;
}

void run_isr(pc_isr handler, ps_t at) {
  Timeline& tl = machine().tl;
  if (!handler) return;
  if (tl.in_isr) {  // chained from inside a routine: same frozen clock
    handler();
    return;
  }
  // The destructor also runs when pc_exit throws out of the handler, so in_isr cannot stay set and
  // block deliver_due. With tl.now at 1000 and a cost of 30, the main line resumes at 1030.
  struct Frame {
    Timeline& tl;
    ~Frame() {
      tl.in_isr = false;
      tl.now += tl.isr_cost;
      tl.isr_cost = 0;
    }
  } frame{tl};
  tl.in_isr = true;
  tl.isr_time = at;
  tl.isr_cost = 0;
  handler();
}

void wait_for_next_event() {
  Machine& m = machine();
  ps_t t = next_event_time();
  // Time moves forward only, and an overdue event is delivered at the present tl.now. The jump
  // cannot pass next_pace, which earliest always considers.
  if (t > m.tl.now) m.tl.now = t;
  deliver_due();
}

void add_front_end(std::unique_ptr<FrontEnd> fe) {
  Machine& m = machine();
  // Joins a machine already built, so the clock mode chosen then stays as it is. The sound set-up
  // uses the pointer before the move below empties fe.
  m.kb.interactive_fe = m.kb.interactive_fe || fe->interactive();
  if (fe->wants_audio() && !m.opl.render) opl_start_rendering(m);
  opl_choose_thread(m, fe.get());
  m.fes.push_back(std::move(fe));
}

int run_guarded(const std::function<int()>& body) {
  struct Depth {
    Depth() { g_catch_depth++; }
    ~Depth() { g_catch_depth--; }
  } depth;
  try {
    return body();
  } catch (const ExitUnwind& e) {
    return e.status;
  }
}

void run_atexit_handlers() {
  Machine& m = machine();
  while (!m.rt.atexit_fns.empty()) {
    // Newest first, and taken off the list before the call: a handler that itself calls pc_exit
    // goes on with the rest instead of starting over with itself.
    void (*fn)(void) = m.rt.atexit_fns.back();
    m.rt.atexit_fns.pop_back();
    fn();
  }
}

void end_program(int status, bool run_atexit) {
  if (in_emergency()) emergency_exit(status);
  // Handlers run before the throw, while the program's stack frames still exist. They leave the
  // list empty, so none runs twice.
  if (run_atexit) run_atexit_handlers();
  if (g_catch_depth > 0) throw ExitUnwind{status};
  int s = teardown(status);  // no pc_run around us (a test): end the host process
  std::fflush(stdout);
  std::exit(s);
}

int teardown(int status) {
  Machine& m = machine();
  if (m.finished) return status;
  m.leftover_lines.clear();
  std::vector<std::string> xms = xms_leftovers();
  std::vector<std::string> far = far_heap_leftovers();
  auto report = [&](const char* what, const char* unit, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string line = std::string(what) + ": " + std::to_string(items.size()) + " " + unit +
                       "(s) still allocated at exit: ";
    for (size_t i = 0; i < items.size(); i++) line += (i ? ", " : "") + items[i];
    std::fprintf(stderr, "%s\n", line.c_str());
    m.leftover_lines.push_back(line);
  };
  report("xms", "handle", xms);
  report("far heap", "block", far);
  if (m.seek.active) {
    // The run ended on the way: nothing was shown, and the moment asked for does not exist.
    host_services().seek_progress(m.program.c_str(), m.tl.now, m.seek.to, m.scene, true, 0);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: --start-at: the run ended at %.1f s, before %.1f s\n",
                 m.program.c_str(), static_cast<double>(m.tl.now) / PS_PER_SECOND,
                 static_cast<double>(m.seek.to) / PS_PER_SECOND);
    if (status == 0) status = 2;
  }
  opl_render_to(m, m.tl.now);
  opl_hand_over(m, true);
  bool ok = true;
  if (m.opl.log && (std::fflush(m.opl.log) != 0 || std::ferror(m.opl.log))) {
    std::fprintf(stderr, "%s: --opl-log: write failed: %s\n", m.program.c_str(),
                 std::strerror(errno));
    ok = false;
  }
  opl_close(m);
  for (auto& fe : m.fes) ok = fe->finish(status) && ok;
  m.finished = true;
  std::fflush(stdout);
  terminal_restore();
  if (!ok && status == 0) status = 1;
  return status;
}

void fatal(const char* fmt, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", machine().program.c_str());
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  end_program(3, false);
}

}  // namespace pc

using namespace pc;

namespace {

// Parses the host options and builds the machine from them. A bad option or a machine that
// cannot be built is named on stderr (error); --help prints the list (help). With argv0 (a
// program's run), a missing --data may become the data folder beside the executable.
OptionsResult start_machine(const std::vector<std::string>& host, const pc_program& program,
                            const char* argv0, bool headless) {
  Options o;
  std::string message;
  g_start_failure_status = 2;
  const OptionsResult r = parse_host_options(host, &o, &message);
  if (r == OptionsResult::help) {
    std::fputs(host_options_help(program.name, program.help, program.data_marker).c_str(), stdout);
    std::fflush(stdout);
    return r;
  }
  if (r == OptionsResult::ok) {
    if (headless) o.headless = true;
    std::string beside;
    bool installed = false;
    if (argv0 && o.data_dir.empty())
      beside = data_dir_beside_executable(argv0, program.data_marker, &installed);
    if (!beside.empty()) o.data_dir = beside;
    if (build_machine(o, program, &message)) {
      // An installed program's own data folder is the usual case: nothing to say.
      if (!beside.empty() && !installed)
        std::fprintf(stderr,
                     "%s: the working directory has no %s: using the data folder beside the "
                     "program, %s (--data=DIR names another)\n",
                     program.name, program.data_marker, beside.c_str());
      return r;
    }
  }
  std::fprintf(stderr, "%s: %s\n", program.name, message.c_str());
  return OptionsResult::error;
}

// A loading that ends with a fault it met: which file and why, or how the far heap ran out.
// A file's or the XMS driver's fault is told when the program ends with a failure; the far
// heap's also when the program ends its loading with status 0, as some of its out-of-memory
// paths do (demo1 goes on without the XMS blocks it could not get).
void report_load_fault(int status) {
  Machine& m = machine();
  const LoadFault& f = m.load_fault;
  if (m.kb.demo_running || f.kind == LoadFault::Kind::none) return;
  if (status == 0 && f.kind != LoadFault::Kind::heap) return;
  std::fflush(stdout);
  const std::string folder = data_dir_shown(m.opt.data_dir);
  switch (f.kind) {
    case LoadFault::Kind::missing:
      std::fprintf(stderr,
                   "%s: \"%s\" is not in %s, the folder searched for the program's files "
                   "(--data=DIR names the folder with them)\n",
                   m.program.c_str(), f.file.c_str(), folder.c_str());
      break;
    case LoadFault::Kind::file:
      std::fprintf(stderr, "%s: \"%s\" in %s: %s\n", m.program.c_str(), f.file.c_str(),
                   f.folder.empty() ? folder.c_str() : data_dir_shown(f.folder).c_str(),
                   f.reason.c_str());
      break;
    case LoadFault::Kind::heap:
      std::fprintf(stderr,
                   "%s: the far heap ran out: %u bytes asked for, %u bytes free in one piece "
                   "(the far heap is %u KB: --conv-kb sets it, 0-622, default 620)\n",
                   m.program.c_str(), f.asked, f.room, static_cast<unsigned>(m.opt.conv_kb));
      break;
    case LoadFault::Kind::xms:
      if (f.xms_code == 0xA1)
        std::fprintf(stderr,
                     "%s: the XMS driver refused %u KB: all of its %u handles are in use "
                     "(--xms-handles sets them, 0-255, default 32)\n",
                     m.program.c_str(), f.asked, static_cast<unsigned>(m.opt.xms_handles));
      else
        std::fprintf(stderr,
                     "%s: the XMS driver refused %u KB: %u KB free in one block (the driver "
                     "has %u KB: --xms-kb sets it, 0-65535, default 16384)\n",
                     m.program.c_str(), f.asked, f.room, static_cast<unsigned>(m.opt.xms_kb));
      break;
    case LoadFault::Kind::none: break;
  }
}

}  // namespace

int pc_run(int argc, char** argv, const pc_program& program) {
  std::vector<std::string> host;
  std::vector<char*> args{argc > 0 ? argv[0] : const_cast<char*>(program.name)};
  bool options_over = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (!options_over && a == "--") {
      options_over = true;
    } else if (!options_over && a.rfind("--", 0) == 0) {
      host.push_back(a);
    } else {
      args.push_back(argv[i]);
    }
  }
  int main_argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  switch (start_machine(host, program, argc > 0 ? argv[0] : program.name, false)) {
    case OptionsResult::error: return g_start_failure_status;
    case OptionsResult::help: return 0;
    case OptionsResult::ok: break;
  }
  install_host_signal_handlers();
  if (machine().kb.terminal_source) terminal_enter_raw();
  int status = 0;
  try {
    status = run_guarded([&] {
      int s = program.main(main_argc, args.data());
      run_atexit_handlers();
      return s;
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", program.name, e.what());
    status = 3;
  }
  report_load_fault(status);
  status = teardown(status);
  remove_host_signal_handlers();
  return status;
}

void pc_exit(int status) { end_program(status, true); }

int pc_atexit(void (*fn)(void)) {
  Machine& m = machine();
  // Returns 1 for a null function or when 32 are already waiting, and 0 once the function is
  // added.
  if (!fn || m.rt.atexit_fns.size() >= 32) return 1;
  m.rt.atexit_fns.push_back(fn);
  return 0;
}

bool pc_reset_machine(int optc, const char* const* optv) {
  std::vector<std::string> host;
  for (int i = 0; i < optc; i++) {
    std::string a = optv[i];
    // A word without the leading dashes fails the call before the present machine is touched.
    if (a.rfind("--", 0) != 0) {
      std::fprintf(stderr, "pc: \"%s\" is not a host option\n", a.c_str());
      return false;
    }
    host.push_back(a);
  }
  // Tests: never a window or sound device.
  return start_machine(host, pc_program{"pc", nullptr, true}, nullptr, true) == OptionsResult::ok;
}

int64_t pc_now_ps(void) { return clock_now(); }

void pc_music_over(void) {
  Machine& m = machine();
  // Only the first call counts, and only in a run that ends with its music. The recorded time
  // becomes a duration event, and the cache must be dropped for deliver_due to notice it.
  if (!m.end_with_music || m.music_over_at >= 0) return;
  m.music_over_at = clock_now();
  invalidate_events();
}

namespace pc {
Vga& machine_vga() { return machine().vga; }
}  // namespace pc
