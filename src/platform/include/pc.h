// pc.h - the emulated PC as the demo code sees it.
//
// What it is
//   A small DOS machine: I/O ports (VGA, PIT, 8259, OPL2 at 388h/389h), video memory at
//   A000h/B800h, an interrupt vector table with a BIOS timer handler, an XMS driver, a far heap
//   in 640 KB of conventional memory, and the DOS/C run-time services a real-mode program uses
//   (console, keyboard, files, signals, time of day, exit). The demo code calls only what is
//   declared here; it never includes an OS or SDL header.
//
// How to use it
//   A program's tiny main calls pc_run(argc, argv, program). pc_run takes the host options (all
//   starting with "--") out of the command line, builds the machine, calls program.main with
//   what is left, and tears the machine down on every way out (return, pc_exit, a signal).
//   Every function here also works without pc_run: the first call makes a default machine
//   (headless, virtual clock), which is what unit tests use; pc_reset_machine starts a fresh one.
//
// Time
//   Emulated time passes only inside the calls below, by modelled costs (a keyboard test, a
//   port access, a byte moved into video memory or through the XMS driver), and retrace polling
//   jumps to the next edge of the retrace bit. Timer interrupts (IRQ 0) are delivered inside
//   these calls, one tick at a time, in order, each at its own exact time. Plain computation
//   costs no emulated time.
//
// What it needs
//   libadplug (the OPL2 emulators), libpng and zlib (recorder, console font), CLI11 (options);
//   SDL2 for the window and sound front ends.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------------------------
// Program life cycle

struct pc_program {
  const char* name;  // "demo1" or "demo2": used in messages and file names
  int (*main)(int argc, char** argv);
  bool ends_by_itself;  // false: a capture needs --keys with Escape or --duration
  // A file every run of the program loads from the DOS current directory (e.g. "music.dat").
  // Without --data, a working directory that lacks it gives way to the folder "data" beside the
  // executable when that one has it (said in one line on stderr). nullptr: always the working
  // directory.
  const char* data_marker = nullptr;
  // About how long an unattended run lasts, in emulated seconds (what the recording of a run
  // without a display estimates its size and time from); 0: unknown.
  int run_seconds = 0;
  // About how many MB a recording takes per second of the run (measured for the program's own
  // pictures); 0: a typical 1.5.
  double video_mb_per_second = 0;
  // What --help says of the program itself after the host options: its arguments, its keys and
  // what each shows. nullptr: nothing.
  const char* help = nullptr;
};

// Parses host options, runs the program, restores the host (terminal, audio, window) and
// returns the exit status. A bad host option prints a message naming it and returns 2 before
// anything starts. When the program fails (non-zero status) while still loading, after a DOS
// file was looked for in vain, one line on stderr names that file, the folder searched and
// --data.
int pc_run(int argc, char** argv, const pc_program& program);

// The browser edition's start, in place of pc_run (its build only): reads the page's URL
// parameters, waits for the start screen's choice of program (programs[0] is demo1,
// programs[1] demo2) and start key, then runs that program as pc_run does. Returns its status.
int pc_run_web(const pc_program* programs, int count);

// DOS exit(): runs the pc_atexit handlers (last registered first), ends the program with status.
[[noreturn]] void pc_exit(int status);
int pc_atexit(void (*fn)(void));

// abort(): raises SIGABRT; without a handler prints "Abnormal program termination\n" and ends
// the program with status 3.
[[noreturn]] void pc_abort(void);

// Fresh default machine for tests; options as on the command line (e.g. {"--xms-kb=64"}).
// Returns false (and prints the reason) when an option is bad. Outside pc_run, pc_exit ends
// the host process after the teardown: tests use EXPECT_EXIT, or pc::run_guarded (machine.h).
bool pc_reset_machine(int optc = 0, const char* const* optv = nullptr);

// ---------------------------------------------------------------------------------------------
// I/O ports. An unknown port reads FFh, ignores writes, and is counted (pc_unknown_port_count).

void outp(uint16_t port, uint8_t value);
uint8_t inp(uint16_t port);
void outpw(uint16_t port, uint16_t value);  // low byte to port, high byte to port + 1
// As count outp(port, values[i]) calls one after another (a string output to one port): the same
// writes, times and interrupts, in fewer steps.
void pc_outp_run(uint16_t port, const uint8_t* values, uint32_t count);
uint32_t pc_unknown_port_count(void);

// ---------------------------------------------------------------------------------------------
// Registers, software interrupts, far calls, interrupt vectors

struct pc_regs {
  uint16_t ax, bx, cx, dx, si, di, ds, es;
  uint16_t flags;  // bit 0 = carry
};

// Software interrupt: 10h (video BIOS: AH=00h set mode, 0Eh teletype, 11h font, 0Fh get mode),
// 16h (keyboard), 2Fh (multiplex: XMS detection 4300h/4310h), 08h/1Ch (as the hardware would).
void pc_int86(uint8_t intno, pc_regs* regs);

// Far call to a real-mode entry point (seg << 16 | off), e.g. the XMS driver's.
void pc_call_far(uint32_t entry, pc_regs* regs);

typedef void (*pc_isr)(void);  // an interrupt routine (far code pointer)
pc_isr pc_getvect(uint8_t intno);
void pc_setvect(uint8_t intno, pc_isr handler);
// Calls an interrupt routine as the CPU would for INT (flags pushed, far call).
void pc_chain_intr(pc_isr handler);

// x87 control word (_control87): returns the new control word.
uint16_t pc_control87(uint16_t value, uint16_t mask);

// ---------------------------------------------------------------------------------------------
// Memory. Conventional memory is 640 KB of emulated RAM; the far heap lives inside it, so every
// far-heap pointer has a real-mode address. Video memory is reached only through the calls
// below, which go through the VGA's write path (chain-4 and map mask in mode 13h, the bank
// window in mode 38h, text memory at B800h) and cost emulated time per byte.

void* farmalloc(uint32_t size);     // nullptr when the budget is exhausted
void farfree(void* block);          // nullptr is accepted
uint32_t farcoreleft(void);         // free bytes of the far heap
uint32_t pc_far_heap_blocks(void);  // blocks currently allocated

// Real-mode address (seg << 16 | off) of a pointer into conventional memory, 0 if it is none.
uint32_t pc_far_address(const void* p);
// Host pointer of a real-mode address inside conventional memory, nullptr if it is none.
uint8_t* pc_conv_ptr(uint32_t seg_off);
// A small block of the program's own data segment (never freed, not counted in the far heap),
// for records that must have a real-mode address, such as the XMS move record.
void* pc_data_segment(uint32_t size);

// CPU writes and reads of the video memory window (segment A000h or B800h, offset 0-FFFFh).
void pc_vmem_write(uint16_t segment, uint16_t offset, const void* src, uint32_t count);
void pc_vmem_poke(uint16_t segment, uint16_t offset, uint8_t value);
// As count pc_vmem_poke calls, at offset, offset + 1, ... (the offset wraps at FFFFh), one after
// another: the same bytes, times and interrupts, in fewer steps.
void pc_vmem_poke_run(uint16_t segment, uint16_t offset, const uint8_t* values, uint32_t count);
void pc_vmem_read(uint16_t segment, uint16_t offset, void* dst, uint32_t count);

// ---------------------------------------------------------------------------------------------
// Keyboard (conio). Sources: the window, the terminal, a script of timed keys.

int kbhit(void);  // one main-loop pass: costs the keyboard-test time
int getch(void);  // waits; an extended key reads as 0, then its scan code

// ---------------------------------------------------------------------------------------------
// Console: standard output and error go to the host's and are also drawn on the emulated
// screen, as DOS would through the BIOS.

int pc_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int pc_eprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int pc_vprintf(const char* fmt, va_list ap);
int pc_veprintf(const char* fmt, va_list ap);

// conio text-mode services
enum { PC_C80 = 3, PC_C4350 = 64 };  // 80x25 colour; 80x43/50 colour (8x8 font)
struct pc_text_info {
  uint8_t winleft, wintop, winright, winbottom;
  uint8_t attribute, normattr;
  uint8_t currmode;  // PC_C80 or PC_C4350
  uint8_t screenheight, screenwidth;
  uint8_t curx, cury;
};
void pc_textmode(int mode);
void pc_gettextinfo(pc_text_info* info);
void pc_clrscr(void);

// ---------------------------------------------------------------------------------------------
// Files with DOS names: backslash separator, matched case-insensitively in the data directory
// (--data, default the working directory). Mode "rb" reads bytes as they are; "r" reads text as
// DOS does (CR before LF dropped, Ctrl-Z ends the file). A directory never opens. A read from
// disk that fails part way keeps the bytes read before it: reading past them sets the error
// indicator (pc_ferror), not the end of file.

struct pc_file;
pc_file* pc_fopen(const char* dos_name, const char* mode);
int pc_fclose(pc_file* f);
size_t pc_fread(void* dst, size_t size, size_t count, pc_file* f);
int pc_fgetc(pc_file* f);
char* pc_fgets(char* dst, int size, pc_file* f);
int pc_fseek(pc_file* f, long offset, int whence);  // SEEK_SET, SEEK_CUR, SEEK_END
long pc_ftell(pc_file* f);
int pc_feof(pc_file* f);
int pc_ferror(pc_file* f);
// The whole content of a DOS-named file; false when it cannot be opened or read.
bool pc_read_whole_file(const char* dos_name, bool text_mode, uint8_t** data, uint32_t* size);
void pc_free_file_data(uint8_t* data);
// A reader refuses a file it opened (too large, ...): when the loading ends with it, the host
// names the file and this reason in one line on stderr, after the program's own messages.
void pc_note_refusal(const char* dos_name, const char* reason_fmt, ...)
    __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------------------------
// Signals (DOS numbering), time of day, random numbers

enum { PC_SIGINT = 2, PC_SIGILL = 4, PC_SIGFPE = 8, PC_SIGSEGV = 11, PC_SIGABRT = 22 };
typedef void (*pc_sighandler)(int);
#define PC_SIG_DFL ((pc_sighandler)0)
#define PC_SIG_IGN ((pc_sighandler)1)
#define PC_SIG_ERR ((pc_sighandler)-1)  // what pc_signal returns for a bad signal number
pc_sighandler pc_signal(int sig, pc_sighandler handler);  // returns the previous handler
int pc_raise(int sig);

uint32_t pc_time(void);        // seconds since 1970 of the emulated clock
void pc_srand(uint32_t seed);  // --seed=N replaces the seed given here
int pc_rand(void);             // 0 to PC_RAND_MAX
enum { PC_RAND_MAX = 32767 };
// count bytes of base | (pc_rand() & mask), in order: the same draws as count calls.
void pc_rand_bytes(uint8_t* dst, uint32_t count, uint8_t base, uint8_t mask);
// count values of pc_rand(), in order.
void pc_rand_values(int* dst, uint32_t count);

// ---------------------------------------------------------------------------------------------
// Tracing and introspection (host options --trace, --opl-log; tests)

bool pc_tracing(void);
// The program tells the platform which scene it runs: printed as "trace: scene N at tick T"
// under --trace, and shown by the capture's progress bar.
void pc_trace_scene(int scene, int32_t tick);
// The program tells the platform it has left loading and the start-key wait: from now on a
// quit request (window closed, --duration) reads as Escape instead of ending at once.
void pc_demo_running(void);
// The program names the scene it has just set up, by its own number and name: the window's
// title shows it ("demo1 — scene 2: tunnel"; while the program waits for its start key,
// "demo1 — press any key to start"). Costs no emulated time.
void pc_show_scene(int scene, const char* name);

// The program's music has played to its end (the music player says so from the timer
// interrupt, on every tick after the end). A run that nobody watches and nothing else ends (no
// window, the virtual clock, a program that never ends by itself, no --duration, no Escape in
// --keys) ends there, as Escape would end it. Costs no emulated time.
void pc_music_over(void);

// Emulated time since power-on, in picoseconds.
int64_t pc_now_ps(void);
