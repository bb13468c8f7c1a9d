// machine.h - the machine core's own records, shared by the platform's files (not by the demo).
//
// One Machine exists at a time: pc_run builds it from the host options, the first platform call
// outside pc_run builds a default one (headless, virtual clock), pc_reset_machine replaces it.
// Everything runs on the program's thread; only the Inbox is touched by other threads and by
// host signal handlers.
//
// Time: `Timeline::now` is the main line's emulated time. Platform calls charge their cost with
// charge(), which then delivers every event that has fallen due (deliver_due), each at its own
// time. Inside an interrupt routine the clock is frozen at the tick's time and costs are kept
// aside until the routine returns.
//
// The one hub: the Machine record holds every device's state, and the devices kept as plain
// records here (PIT, PIC, memory, XMS, keyboard, OPL) are functions over it, each in its own
// file, declared below. They reach the timeline (charge, invalidate_events, clock_now) through
// this header, and the core calls them back when their events fall due: calls run both ways
// between machine.cpp and the device files, by design, as on a bus where every device sees the
// machine's one clock, and every such link is declared in this one header. What needs no
// machine stays out of it: the VGA (vga.h, vga.cpp) is a self-contained device that is given
// the time of each access (vga.h only names machine_vga(), defined by the core, for the conio
// calls); the US key table (us_keys.h), the front-end interface (frontend.h) and the frame
// records (pc_frame.h) do not include this header either. This header includes vga.h and
// frontend.h only because the record holds a Vga and the front ends; neither includes it back.
#pragma once

#include <adplug/opl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend.h"
#include "opl_thread.h"
#include "pc.h"
#include "pc_frame.h"
#include "vga.h"

namespace pc {

// ---------------------------------------------------------------------------------------------
// Host options (options.cpp)

enum class ClockMode { unset, real, virtual_ };
enum class OplCore { nuked, woody, mame };

struct ScriptKey {
  ps_t time;
  uint8_t ascii, scan;
};

struct Options {
  bool help = false;  // --help: list the options, run nothing
  bool headless = false;
  bool fullscreen = false;
  ClockMode clock = ClockMode::unset;
  bool keys_given = false;
  std::vector<ScriptKey> keys;
  std::string record;            // DIR, or a video file (.mp4, .mkv)
  bool record_lossless = false;  // the video file without loss
  std::string record_raw;        // DIR
  ps_t record_from = 0;
  std::string frame_hashes;  // FILE: one frame_hash_line per retrace
  bool duration_given = false;
  ps_t duration = 0;
  bool start_at_given = false;  // --start-at: the run is seeked to start_at (see Seek below)
  ps_t start_at = 0;
  std::string data_dir;  // empty: the working directory
  bool seed_given = false;
  uint32_t seed = 0;
  OplCore opl = OplCore::nuked;
  std::string opl_log;
  bool trace = false;
  uint32_t xms_kb = 16384;
  uint16_t xms_version = 0x0300;
  uint32_t xms_handles = 32;
  bool no_xms = false;
  uint32_t conv_kb = 620;
  int64_t cpu_kbhit_ns = 5000;
  int64_t cpu_port_ns = 500;
  int64_t cpu_vmem_ns = 30;
  int64_t cpu_xms_ns = 25;
};

enum class OptionsResult { ok, help, error };
// args: host options only (each starts with "--"). On error, *message names the option.
OptionsResult parse_host_options(const std::vector<std::string>& args, Options* out,
                                 std::string* message);
// The host options, then the program's own help (pc_program::help) and where its files are
// looked for.
std::string host_options_help(const char* program, const char* program_help = nullptr,
                              const char* data_marker = nullptr);
// The --start-at value: seconds ("142.5") or minutes and seconds ("2:22.5"), 0 to the duration
// limit. false: not such a value.
bool parse_moment(const std::string& text, ps_t* out);
// What --start-at (or the page's t) asks that this run cannot give: a moment past the end of
// a program that ends by itself (or of a run that ends with its music: ends_with_music), or at
// or after --duration's end. Empty when it can be reached. `option` names the option in the
// message ("--start-at", or the page's "t").
std::string start_at_fault(const Options& o, const pc_program& program, const char* option,
                           bool ends_with_music = false);
// "MS:KEY,MS:KEY...": false with *error naming the bad item.
bool parse_key_script(const std::string& text, std::vector<ScriptKey>* keys, std::string* error);

// ---------------------------------------------------------------------------------------------
// Front ends (frontends.cpp, recorder.cpp, frame_hash_writer.cpp)

using FrontEndList = std::vector<std::unique_ptr<FrontEnd>>;
// Checks what the front ends will need, before anything is created. false: *error, exit 2.
bool check_front_end_options(const Options& o, const pc_program& program, std::string* error);
// The folder --record=DIR makes (empty when there is none): other outputs may go in it.
std::string record_dir_made(const Options& o);
// Makes the front ends; false with *error when one cannot start (exit 2, or the status given
// to start_failure).
bool make_front_ends(const Options& o, const pc_program& program, FrontEndList* out,
                     std::string* error);
// An output that cannot start for what the host lacks (memory, descriptors, a name another
// run is writing), not for what the command line says: the run's status is 1, not 2. Called
// by the makers of the front ends before they return their error.
void start_failure(int status);
// A run that nobody watches and nothing ends (no window, the virtual clock, a program that
// never ends by itself, no --duration, no Escape in --keys) ends when the program's music is
// over (pc_music_over), as Escape would end it.
bool ends_with_the_music(const Options& o, const pc_program& program, bool interactive,
                         ClockMode clock);
// An Escape among the scripted keys (--keys).
bool script_has_escape(const Options& o);
std::unique_ptr<FrontEnd> make_recorder(const std::string& dir, ps_t from, std::string* error);
// lock_dir false: --record=DIR names the same folder, which it has locked.
std::unique_ptr<FrontEnd> make_raw_recorder(const std::string& dir, ps_t from, bool lock_dir,
                                            std::string* error);
// An 8-bit RGB PNG of the frame (the recorder's frames, the window's screenshots); false on error.
bool write_png(const char* path, const RgbFrame& f);
// --frame-hashes=FILE: false with *error when FILE cannot be created in an existing folder.
bool frame_hash_file_check(const std::string& path, std::string* error);
std::unique_ptr<FrontEnd> make_frame_hash_writer(const std::string& path, std::string* error);

// ---------------------------------------------------------------------------------------------
// Devices

struct Timeline {
  ps_t now = 0;         // main-line time
  bool in_isr = false;  // IF = 0: no delivery, clock frozen
  ps_t isr_time = 0;
  ps_t isr_cost = 0;       // added to `now` when the routine returns
  ps_t next_pace = 0;      // next front-end pace point (every millisecond)
  ps_t last_retrace = -1;  // last retrace start handled
  uint64_t retraces = 0;   // retrace starts since power-on
  ps_t next_due = 0;       // cached earliest event time
  bool due_dirty = true;
  bool prev_call_3da = false;  // the previous platform call read 3DAh ...
  uint8_t prev_3da = 0;        // ... and got this
  bool duration_done = false;
};

struct Pit {
  uint8_t mode = 3;
  uint8_t access = 3;  // 1 lo, 2 hi, 3 lo then hi
  bool bcd = false;
  bool hi_next = false;  // lo/hi write flip-flop
  uint8_t lo = 0;
  bool running = true;  // a count is loaded and IRQ 0 is scheduled
  uint32_t divisor = 65536;
  ps_t load_time = 0;
  uint64_t fired = 0;  // periods ended since the load
  ps_t next_irq = 0;
  bool count_latched = false;
  uint16_t latch = 0;
  bool read_hi_next = false;
  // The --opl-log tick column: IRQ 0 delivered while channel 0 ran at a program's own rate,
  // counted from the first such load (0 before it). Loading the BIOS's divisor (65535 or 65536)
  // stops the count and a later program rate goes on from it, so the column never runs back.
  uint32_t ticks = 0;
  bool program_rate = false;
};

struct Pic {
  uint8_t imr = 0xB8;  // BIOS default: timer, keyboard, cascade, COM, FDC open
  bool in_service = false;
  bool irr = false;  // one latched IRQ 0 request at most
  ps_t irr_time = 0;
  bool read_isr = false;  // OCW3 register select
};

struct FarBlock {
  uint32_t linear, size, rounded;
};

struct ConvMem {
  std::vector<uint8_t> ram;  // 640 KB
  uint32_t data_base = 0, data_used = 0;
  uint32_t heap_base = 0, heap_size = 0;
  std::vector<FarBlock> blocks;  // sorted by address
};

struct XmsHandle {
  bool used = false;
  uint32_t kb = 0;
  uint32_t base_kb = 0;  // place in extended memory
  uint8_t locks = 0;
  std::vector<uint8_t> data;
};

struct Xms {
  bool present = true;
  uint16_t version = 0x0300;
  uint32_t total_kb = 0;
  std::vector<XmsHandle> handles;  // handle h is handles[h - 1]
};

struct Keyboard {
  size_t next_script = 0;
  bool pending_scan = false;  // conio: the scan code of an extended key comes next
  uint8_t scan = 0;
  bool terminal_source = false;
  bool interactive_fe = false;  // a window gives keys
  bool demo_running = false;
  bool quit_active = false;  // Escape is kept in the buffer
  std::string term_buf;      // terminal bytes not yet decoded
};

struct Opl {
  std::unique_ptr<Copl> chip;
  bool mono = false;
  bool render = false;  // some front end wants sound
  uint8_t address = 0;
  uint64_t rendered = 0;              // sample frames asked for since power-on
  std::unique_ptr<ChipRender> sound;  // the chip's sound, made from its writes
  std::unique_ptr<ChipQueue> thread;  // makes it elsewhere (a thread, the web's Worker), or null
  bool elsewhere = false;             // thread is the host's, kept from power-on to the end
  std::vector<SoundStretch> taken;    // from the thread, on the way to the front ends
  FILE* log = nullptr;
  uint8_t timer1 = 0, timer2 = 0;
  bool t1_on = false, t2_on = false, t1_mask = false, t2_mask = false;
  ps_t t1_start = 0, t2_start = 0;
  uint8_t flags = 0;  // latched expiry flags (bits 6, 5)
};

struct Runtime {
  std::vector<void (*)(void)> atexit_fns;
  std::array<pc_sighandler, 32> signals{};
  uint32_t rand_state = 1;
  uint16_t control87 = 0x037F;
  uint32_t time_base = 0;  // pc_time at power-on
  // The files pc_fopen opened and pc_fclose has not closed: closed with the machine, as DOS
  // closes a program's files when it ends (an interrupt may end it with a file open).
  std::vector<pc_file*> open_files;
};

// What the loading last met that it could not use: a file that is not there, a file refused
// (by the DOS layer or by the program's reader, pc_note_refusal) and why, or a far or XMS
// allocation that did not fit. When the loading ends with it, the host says so in one line on stderr
// (report_load_fault), after the program's own messages.
struct LoadFault {
  enum class Kind { none, missing, file, heap, xms };
  Kind kind = Kind::none;
  std::string file;      // missing, file: the DOS name
  std::string reason;    // file: what is wrong with it
  std::string folder;    // file: the folder it was found in (empty: the data directory)
  uint32_t asked = 0;    // heap: the bytes asked for; xms: the KB
  uint32_t room = 0;     // heap: the largest free gap of the far heap then, in bytes; xms: in KB
  uint8_t xms_code = 0;  // xms: the driver's error code (A0h no memory, A1h no handle)
};

// --start-at: the run goes to that moment unpaced and silent, then on as usual. Meanwhile no
// front end gets a frame, a sound or a status of the program's (only the seek's own, every
// SEEK_SHOW_NS of host time, with a poll so that a window stays alive), nothing is logged, and
// the chip renders on a thread of its own when anything will listen: its state after the
// moment is what it would have been, sample for sample.
struct Seek {
  bool active = false;
  ps_t to = 0;
  int64_t started_ns = 0;  // host time the seek began
  int64_t shown_ns = 0;    // host time of the last progress shown
};

struct Machine {
  Options opt;
  std::string program = "pc";
  bool ends_by_itself = true;
  ClockMode clock = ClockMode::virtual_;
  int64_t host_start_ns = 0;  // steady clock at power-on (real-time pacing)
  Vga vga;
  Timeline tl;
  Pit pit;
  Pic pic;
  std::array<pc_isr, 256> ivt{};
  ConvMem mem;
  Xms xms;
  Keyboard kb;
  Opl opl;
  Runtime rt;
  FrontEndList fes;
  uint32_t unknown_ports = 0;
  RgbFrame rgb;
  RawFrame rawf;
  Seek seek;
  int scene = -1;               // the scene last announced (pc_trace_scene), -1 before
  std::string status;           // what the front ends were last told (FrontEnd::status)
  int run_seconds = 0;          // pc_program::run_seconds
  bool end_with_music = false;  // ends_with_the_music: pc_music_over ends the run
  ps_t music_over_at = -1;      // when pc_music_over was first called, -1 before
  LoadFault load_fault;         // the loading's last fault with a file or the far heap
  bool finished = false;
  std::vector<std::string> leftover_lines;  // what the last teardown reported
};

// The current machine; builds a default one when there is none.
extern Machine* g_current_machine;  // set by build_machine, null when there is none
Machine& machine_build_default();
inline Machine& machine() {
  return g_current_machine ? *g_current_machine : machine_build_default();
}
inline Machine* machine_if_any() { return g_current_machine; }
// Builds a machine from options (front ends included). false: *error (exit 2).
bool build_machine(const Options& o, const pc_program& program, std::string* error);

// ---------------------------------------------------------------------------------------------
// The data directory (dosfile.cpp)

// Without --data, when the working directory lacks marker (a DOS name): the folder "data" beside
// the executable when it has it, else the installed share/morvalen beside the executable's bin
// folder when it has it (*installed true); else "" (the working directory).
std::string data_dir_beside_executable(const char* argv0, const char* marker,
                                       bool* installed = nullptr);
// The data directory as messages show it: absolute, normalised.
std::string data_dir_shown(const std::string& data_dir);

// ---------------------------------------------------------------------------------------------
// Timeline (machine.cpp)

inline void call_begin();       // every platform call: host requests, pending SIGINT
inline void charge(ps_t cost);  // the call's cost; delivers what fell due
void deliver_due();             // delivers what fell due (the caller may test first)
void invalidate_events();       // a source of events changed (PIT, PIC, VGA, keys)
ps_t next_event_time();
// Runs an interrupt routine as INT / IRQ would, with the clock reading `at`.
void run_isr(pc_isr handler, ps_t at);
ps_t clock_now();  // what pc_now_ps reads
// Advances the main line to the next event (getch waits). Returns after delivering it.
void wait_for_next_event();

// ---------------------------------------------------------------------------------------------
// Devices (timer.cpp, memory.cpp, xms.cpp, keyboard.cpp, opl.cpp)

void pit_power_on(Machine& m);
void pit_write(Machine& m, uint16_t port, uint8_t v);
uint8_t pit_read(Machine& m, uint16_t port);
void pit_fire(Machine& m);  // the period that ends at pit.next_irq ended
void pic_write(Machine& m, uint16_t port, uint8_t v);
uint8_t pic_read(Machine& m, uint16_t port);
void irq0_request(Machine& m, ps_t at);
void irq0_deliver_latched(Machine& m);
bool irq0_latched_deliverable(const Machine& m);
void ivt_power_on(Machine& m);

void mem_power_on(Machine& m);
uint32_t conv_read32(uint32_t linear);
void conv_write32(uint32_t linear, uint32_t v);
// true when [linear, linear + len) lies inside one live far-heap block or the used data segment.
bool conv_range_owned(uint32_t linear, uint64_t len);
std::vector<std::string> far_heap_leftovers();

void xms_power_on(Machine& m);
void xms_call(pc_regs* r);
constexpr uint32_t XMS_ENTRY = 0xC8000010u;  // C800:0010
std::vector<std::string> xms_leftovers();

void kbd_power_on(Machine& m);
bool kbd_push(uint8_t ascii, uint8_t scan);  // into the BIOS buffer; false when full
bool kbd_peek(uint16_t* key);
bool kbd_pop(uint16_t* key);
void kbd_script_event(Machine& m);  // the next scripted key fell due
ps_t kbd_next_script_time(const Machine& m);
void kbd_quit();  // --duration or request_quit: Escape, or end at once
void kbd_poll_terminal(Machine& m);
void int16(pc_regs* r);

void opl_power_on(Machine& m);
void opl_write_port(Machine& m, uint16_t port, uint8_t v);
uint8_t opl_read_status(Machine& m);
void opl_render_to(Machine& m, ps_t t);
void opl_hand_over(Machine& m, bool all);  // pending samples to the front ends (all: even a few)
// Starts or stops the chip thread as the front ends need, `joining` (or null) about to be added.
void opl_choose_thread(Machine& m, const FrontEnd* joining);
// The first front end that wants sound has come: the chip's sound is made from the present
// sample on (nothing was made while no one listened).
void opl_start_rendering(Machine& m);
void opl_close(Machine& m);

// ---------------------------------------------------------------------------------------------
// DOS files (dosfile.cpp)

// Serves size bytes under a DOS name (relative to the data directory, any case, "\\" or "/"):
// opens of that name read these bytes instead of a file on disk, until forgotten. For tools and
// fuzz targets that hand the readers bytes many times a second. false: the name names no file.
bool dos_serve_memory_file(const std::string& dos_name, const uint8_t* data, size_t size);
void dos_forget_memory_files();
// Closes the files the program left open (the machine's end).
void dos_close_files(Machine& m);

// ---------------------------------------------------------------------------------------------
// Life cycle (machine.cpp, runtime.cpp; the terminal: terminal.cpp)

// Thrown by pc_exit to unwind to pc_run or run_guarded.
struct ExitUnwind {
  int status;
};
// Runs body as pc_run runs main: pc_exit inside it returns its status here (atexit handlers
// already run). For tests: pc_exit outside pc_run / run_guarded ends the host process instead.
int run_guarded(const std::function<int()>& body);
// Ends the program: atexit handlers (if asked), then unwinds, or exits the host process when
// nothing catches, or _exits in emergency mode.
[[noreturn]] void end_program(int status, bool run_atexit);
void run_atexit_handlers();
// The machine's end: leftover reports, the last sound, front ends finished. Returns the status
// (1 when a front end failed to finish a successful run).
int teardown(int status);
// A fault of the platform's own (bad far free, unknown far call): message, exit status 3.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Extra front end, e.g. a test's sink (receives from the next event on).
void add_front_end(std::unique_ptr<FrontEnd> fe);

// Tells the front ends what the run is doing (FrontEnd::status), when that changed.
void set_status(Machine& m, const std::string& text);

void install_host_signal_handlers();
void remove_host_signal_handlers();
bool take_host_interrupt();  // a host SIGINT is pending (and is now taken)
bool in_emergency();
[[noreturn]] void emergency_exit(int status);

bool terminal_enter_raw();  // stdin is a terminal: raw, no echo, reads don't block
void terminal_restore();    // async-signal-safe
int terminal_read(uint8_t* buf, int size);

// Thread-safe requests from front ends and signal handlers (frontend.h), taken by call_begin.
// g_attention: ATTN_INBOX (keys or a quit request wait), ATTN_INTERRUPT (a host SIGINT is
// pending), ATTN_END (a host SIGTERM or SIGHUP is pending); zero on nearly every call, so
// call_begin tests it once.
constexpr int ATTN_INBOX = 1, ATTN_INTERRUPT = 2, ATTN_END = 4;
extern std::atomic<int> g_attention;
void take_inbox(Machine& m);
void clear_inbox();
void attend(Machine& m);  // call_begin's path when g_attention is set

// ---------------------------------------------------------------------------------------------
// The hot paths of every platform call

inline bool events_due(const Timeline& tl) { return tl.due_dirty || tl.now >= tl.next_due; }

inline void call_begin() {
  Machine& m = machine();
  if (g_attention.load(std::memory_order_relaxed)) attend(m);
  m.tl.prev_call_3da = false;
  if (events_due(m.tl)) deliver_due();
}

inline void charge(ps_t cost) {
  Timeline& tl = machine().tl;
  if (tl.in_isr) {
    tl.isr_cost += cost;
    return;
  }
  tl.now += cost;
  if (events_due(tl)) deliver_due();
}

}  // namespace pc
