// options.cpp - the host options (all "--name[=value]"), parsed with CLI11, and the key script.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "machine.h"
#include "us_keys.h"

namespace pc {
namespace {

// Turns the "--name=value" arguments into an Options, and holds the table of options from which
// both the parser and the help text are made. parse_host_options first checks names and forms
// itself, then lets CLI11 collect the values, then runs the setters in table order. The setters
// rely on small strict parsers that write their result only on success. Everything goes into a
// local Options that reaches the caller only when the whole command line is good. The last
// functions judge a finished Options: whether its start lies within the run, and what will end the
// run.
bool parse_uint(const std::string& s, uint64_t max, uint64_t* out, int base = 10) {
  // Twenty digits are enough for the largest 64-bit number; leading zeros count towards them.
  if (s.empty() || s.size() > 20) return false;
  // strtoull by itself would accept leading spaces, signs and a "0x" prefix, and would turn "-1"
  // into a huge number, so each character is checked first.
  for (char c : s)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                     : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, base);
  // errno catches twenty digits that are still too large, such as 99999999999999999999.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

bool parse_seconds(const std::string& s, bool allow_zero, ps_t* out) {
  if (s.empty()) return false;
  // This keeps out what strtold would also take: signs, exponents, "inf" and "nan".
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  char* end = nullptr;
  errno = 0;
  long double v = std::strtold(s.c_str(), &end);
  // The character test allows several dots. "1.2.3" stops at the second dot and a lone "."
  // converts nothing, so both leave *end on a dot and fail here.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  // The cap of 1000000 s is 10^18 picoseconds, which a signed 64-bit number can hold.
  if (v < 0 || (!allow_zero && v <= 0) || v > 1.0e6L) return false;
  // Rounded, not cut off, so a fraction that binary cannot hold exactly does not come out one
  // picosecond short.
  const ps_t ps = static_cast<ps_t>(std::llroundl(v * static_cast<long double>(PS_PER_SECOND)));
  if (!allow_zero && ps <= 0) return false;  // positive, yet under half a picosecond
  *out = ps;
  return true;
}

// "M:SS" or "M:SS.fff": minutes, then seconds below 60 in two digits.
bool parse_minutes_seconds(const std::string& s, ps_t* out) {
  // One to six characters may stand before the colon, so ":30" is refused.
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 6) return false;
  uint64_t minutes = 0;
  if (!parse_uint(s.substr(0, colon), 1000000, &minutes)) return false;
  const std::string sec = s.substr(colon + 1);
  // "3:50" and "3:05.25" pass. "3:5" has too few digits, "3:60" has a first digit above 5, and
  // "3:050" has no dot in third place.
  if (sec.size() < 2 || !std::isdigit(static_cast<unsigned char>(sec[0])) ||
      !std::isdigit(static_cast<unsigned char>(sec[1])) || (sec.size() > 2 && sec[2] != '.') ||
      sec[0] > '5')
    return false;
  ps_t seconds = 0;
  if (!parse_seconds(sec, true, &seconds)) return false;
  // "3:50" is 3 * 60 + 50 = 230 seconds, the same moment as a plain "230".
  const ps_t total = static_cast<ps_t>(minutes) * 60 * PS_PER_SECOND + seconds;
  if (total > static_cast<ps_t>(1000000) * PS_PER_SECOND) return false;
  *out = total;
  return true;
}

// A rejected value: the message names the option, what it takes and what it got.
bool bad(const char* name, const std::string& v, const char* expected, std::string* err) {
  *err = std::string("--") + name + ": expected " + expected + ", got \"" + v + "\"";
  // Returning false lets a setter set the message and refuse the value in a single return
  // statement.
  return false;
}

// The value setters. Each checks its value and stores it; on a bad value *err names the option.
using Setter = bool (*)(const char* name, const std::string& v, Options* o, std::string* err);

constexpr char kMoment[] = "seconds from 0 to 1000000, or M:SS";

bool set_clock(const char* name, const std::string& v, Options* o, std::string* err) {
  if (v == "real")
    o->clock = ClockMode::real;
  else if (v == "virtual")
    o->clock = ClockMode::virtual_;
  else
    return bad(name, v, "real or virtual", err);
  return true;
}

bool set_keys(const char*, const std::string& v, Options* o, std::string* err) {
  std::string e;
  if (!parse_key_script(v, &o->keys, &e)) {
    *err = "--keys: " + e;
    return false;
  }
  // Set only after a good script, so a script from the user can be told from the default state.
  o->keys_given = true;
  return true;
}

// The member and the wording are template arguments, so each use is a plain function that fits the
// Setter pointer in the table.
template <std::string Options::*field, const char* expected>
bool set_text(const char* name, const std::string& v, Options* o, std::string* err) {
  if (v.empty()) return bad(name, v, expected, err);
  o->*field = v;
  return true;
}

bool set_record_from(const char* name, const std::string& v, Options* o, std::string* err) {
  // The parser stores into the option directly, which is fine because it leaves it alone when it
  // refuses the text.
  if (!parse_seconds(v, true, &o->record_from)) return bad(name, v, "seconds (0 or more)", err);
  return true;
}

bool set_duration(const char* name, const std::string& v, Options* o, std::string* err) {
  // Zero is not allowed here, unlike in set_record_from; a tiny value that rounds to zero
  // picoseconds is refused as well.
  if (!parse_seconds(v, false, &o->duration))
    return bad(name, v, "a positive number of seconds", err);
  o->duration_given = true;
  return true;
}

bool set_start_at(const char* name, const std::string& v, Options* o, std::string* err) {
  if (!parse_moment(v, &o->start_at)) return bad(name, v, kMoment, err);
  o->start_at_given = true;
  return true;
}

bool set_seed(const char* name, const std::string& v, Options* o, std::string* err) {
  uint64_t n = 0;
  // The maximum is the largest 32-bit number, so the cast below loses nothing.
  if (!parse_uint(v, 0xFFFFFFFFu, &n))
    return bad(name, v, "a whole number from 0 to 4294967295", err);
  o->seed = static_cast<uint32_t>(n);
  o->seed_given = true;
  return true;
}

bool set_opl(const char* name, const std::string& v, Options* o, std::string* err) {
  if (v == "nuked")
    o->opl = OplCore::nuked;
  else if (v == "woody")
    o->opl = OplCore::woody;
  else if (v == "mame")
    o->opl = OplCore::mame;
  else
    return bad(name, v, "nuked, woody or mame", err);
  return true;
}

// max must fit in 32 bits because the parsed number is cast down to the member's type; the rows
// below use 65535, 255 and 622.
template <uint32_t Options::*field, uint64_t max, const char* expected>
bool set_count(const char* name, const std::string& v, Options* o, std::string* err) {
  uint64_t n = 0;
  if (!parse_uint(v, max, &n)) return bad(name, v, expected, err);
  o->*field = static_cast<uint32_t>(n);
  return true;
}

bool set_xms_version(const char* name, const std::string& v, Options* o, std::string* err) {
  std::string h = v;
  uint64_t n = 0;
  // The prefix is optional and the base is 16 either way: "0x0300" and "300" both give 768. A bare
  // "0x" is too short to be stripped, and its x then fails the digit test.
  if (h.size() > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h = h.substr(2);
  if (h.size() > 4 || !parse_uint(h, 0xFFFF, &n, 16))
    return bad(name, v, "a version 0x0000 to 0xFFFF", err);
  o->xms_version = static_cast<uint16_t>(n);
  return true;
}

// The message knows two lower bounds, 0 and 1. A row with another min needs its own wording.
template <int64_t Options::*field, uint64_t min>
bool set_cost_ns(const char* name, const std::string& v, Options* o, std::string* err) {
  uint64_t n = 0;
  if (!parse_uint(v, 1000000000, &n) || n < min)
    return bad(name, v,
               min ? "nanoseconds from 1 to 1000000000" : "nanoseconds from 0 to 1000000000", err);
  o->*field = static_cast<int64_t>(n);
  return true;
}

// These are named arrays because a string literal cannot be a template argument.
constexpr char kDirectory[] = "a directory";
constexpr char kFileName[] = "a file name";
constexpr char kXmsKb[] = "kilobytes from 0 to 65535";
constexpr char kXmsHandles[] = "a number of handles from 0 to 255";
constexpr char kConvKb[] = "kilobytes from 0 to 622";

// Every host option, bound to what it sets: a flag to its member, a valued option to its setter.
// A new option is one row here; --help lists the rows in this order.
struct OptionSpec {
  const char* name;   // without the dashes
  // It has two jobs: the help shows it after "=", and its being null or not decides whether the
  // parser treats the row as a flag.
  const char* value;  // nullptr: a flag
  // Text for the help only. Parsing does not read it, so a changed default has to be changed here
  // as well as where Options gets its value.
  const char* def;    // default shown by --help
  const char* help;
  // A flag row must fill this and a valued row must fill set; the parser uses the one that value
  // calls for without testing it.
  bool Options::*flag = nullptr;  // flags
  Setter set = nullptr;           // valued options
};

// A row's index also selects its entry in values and seen inside parse_host_options, and the row
// order is the order in which the setters run.
const OptionSpec kOptions[] = {
    {"help", nullptr, nullptr, "list the options and their defaults, then exit", &Options::help},
    {"headless", nullptr, nullptr,
     "no window, no sound device, no recording (without a display and without --headless, a run "
     "records itself to PROGRAM.mp4, or PROGRAM-N.mp4 beside an existing one)",
     &Options::headless},
    {"fullscreen", nullptr, nullptr, "start the window full screen", &Options::fullscreen},
    {"clock", "real|virtual", "real with a window, virtual headless",
     "real: paced against the host clock; virtual: as fast as the host can", nullptr, set_clock},
    {"keys", "SCRIPT", "0:space when no key source exists",
     "timed keys MS:KEY,... (KEY: a character, esc, space, enter, tab, backspace, f1-f12, up, "
     "down, left, right)",
     nullptr, set_keys},
    {"record", "DIR|FILE.mp4", "off",
     "write DIR/frame_NNNNNN.png, DIR/frames.csv and DIR/audio.wav (DIR is made; its folder "
     "must exist); a FILE ending in .mp4 or .mkv gets a video (H.264 + AAC through ffmpeg, "
     "1280 x 960, 60 frames per second), .webm a smaller one (AV1 + Opus, a few times slower to "
     "make); other video names (.avi, .mov, ...) are refused",
     nullptr, set_text<&Options::record, kDirectory>},
    {"record-lossless", nullptr, nullptr,
     "with --record=FILE.mkv or .mp4: the same frames without loss (H.264 RGB, 1280 x 960), the "
     "sound as FLAC (.mkv) or ALAC (.mp4)",
     &Options::record_lossless},
    {"record-raw", "DIR", "off", "write DIR/raw_NNNNNN.bin: mode, DAC and video memory per retrace",
     nullptr, set_text<&Options::record_raw, kDirectory>},
    {"frame-hashes", "FILE", "off",
     "write FILE: one line per retrace from power-on, the retrace number and the 64-bit FNV-1a "
     "hash of the scanned-out RGB frame (16 hex digits); the folder must exist",
     nullptr, set_text<&Options::frame_hashes, kFileName>},
    {"record-from", "SECONDS", "0", "record frames and sound from this emulated time on", nullptr,
     set_record_from},
    {"duration", "SECONDS", "off", "end the run as Escape would after this much emulated time",
     nullptr, set_duration},
    {"start-at", "SECONDS|M:SS", "0",
     "start at this emulated time: the run goes there unpaced and silent (the scripted keys "
     "before it applied on the way), then on as usual; outputs begin there",
     nullptr, set_start_at},
    {"data", "DIR", "the working directory, or the data folder beside the program",
     "where DOS file names are looked up", nullptr, set_text<&Options::data_dir, kDirectory>},
    {"seed", "N", "the program's own", "the random seed pc_srand uses instead of its argument",
     nullptr, set_seed},
    {"opl", "nuked|woody|mame", "nuked", "the OPL2 emulator", nullptr, set_opl},
    {"opl-log", "FILE", "off",
     "one line per chip write: tick, register, value (hex); the tick counts the program's "
     "timer ticks since its clock started and never runs back",
     nullptr, set_text<&Options::opl_log, kFileName>},
    {"trace", nullptr, nullptr, "print \"trace: scene N at tick T\" on the error stream",
     &Options::trace},
    {"xms-kb", "N", "16384", "extended memory of the XMS driver, in KB (0-65535)", nullptr,
     set_count<&Options::xms_kb, 65535, kXmsKb>},
    {"xms-version", "0xNNNN", "0x0300", "the version the XMS driver reports", nullptr,
     set_xms_version},
    {"xms-handles", "N", "32", "handles of the XMS driver (0-255)", nullptr,
     set_count<&Options::xms_handles, 255, kXmsHandles>},
    {"no-xms", nullptr, nullptr, "no XMS driver", &Options::no_xms},
    {"conv-kb", "N", "620", "far heap in conventional memory, in KB (0-622)", nullptr,
     set_count<&Options::conv_kb, 622, kConvKb>},
    {"cpu-kbhit-ns", "NS", "5000", "emulated cost of one keyboard test (one main-loop pass)",
     nullptr, set_cost_ns<&Options::cpu_kbhit_ns, 1>},
    {"cpu-port-ns", "NS", "500", "emulated cost of one port access", nullptr,
     set_cost_ns<&Options::cpu_port_ns, 0>},
    {"cpu-vmem-ns", "NS", "30", "emulated cost of one byte to or from video memory", nullptr,
     set_cost_ns<&Options::cpu_vmem_ns, 0>},
    {"cpu-xms-ns", "NS", "25", "emulated cost of one byte moved by the XMS driver", nullptr,
     set_cost_ns<&Options::cpu_xms_ns, 0>},
};

const OptionSpec* find_option(const std::string& name) {
  // The whole name must match, so a shortened name is unknown. The pointer returned points into
  // the static table and stays valid.
  for (const OptionSpec& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

}  // namespace

bool parse_moment(const std::string& text, ps_t* out) {
  // The colon alone chooses the form, so text with a colon that is malformed is not tried again as
  // plain seconds.
  if (text.find(':') != std::string::npos) return parse_minutes_seconds(text, out);
  return parse_seconds(text, true, out);
}

std::string start_at_fault(const Options& o, const pc_program& program, const char* option,
                           bool ends_with_music) {
  // An empty string means no fault, and a start that was not asked for cannot be at fault.
  if (!o.start_at_given) return "";
  auto seconds = [](ps_t t) {
    char buf[32];
    // Three decimals, then the zeros at the end are cut: "1.500" becomes "1.5", and "230.000"
    // becomes "230." and then "230". The dot stops the loop, so 100 keeps its own zeros.
    std::snprintf(buf, sizeof buf, "%.3Lf", static_cast<long double>(t) / PS_PER_SECOND);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
  };
  const std::string asked = std::string(option) + ": " + seconds(o.start_at) + " s is ";
  // A run length of 0 skips the test. The end itself is already too late: with run_seconds 300, a
  // start at 300 is refused and one at 299.9 passes.
  if (program.ends_by_itself && program.run_seconds > 0 &&
      o.start_at >= static_cast<ps_t>(program.run_seconds) * PS_PER_SECOND)
    return asked + "past the end of " + program.name + ", which ends by itself after about " +
           std::to_string(program.run_seconds) + " s";
  // The same bound for a run that stops with the music, but with its own wording, since a given
  // duration can replace that end.
  if (ends_with_music && program.run_seconds > 0 &&
      o.start_at >= static_cast<ps_t>(program.run_seconds) * PS_PER_SECOND)
    return asked + "past the end of this run, which ends with " + program.name +
           "'s music after about " + std::to_string(program.run_seconds) +
           " s (--duration=SECONDS sets another length)";
  // Both times count from the start of the program, not from each other: a start at 60 with a
  // duration of 90 leaves 30 seconds, and equal values leave nothing.
  if (o.duration_given && o.start_at >= o.duration)
    return asked + "not before the end the duration sets (" + seconds(o.duration) + " s)";
  return "";
}

bool parse_key_script(const std::string& text, std::vector<ScriptKey>* keys, std::string* error) {
  // Built aside, so a bad item leaves *keys as it was, and a good script replaces the old keys
  // instead of adding to them.
  std::vector<ScriptKey> out;
  size_t start = 0;
  // The bound includes the end of the text, so an empty script and a comma at the end each give an
  // empty item, which is refused. In "10:a," the second item starts at 5, the text's length.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The first colon splits the item, so "100::" hands ":" to key_from_name. A comma cannot be
    // written as a key, since it has already ended the item.
    size_t colon = item.find(':');
    uint64_t ms = 0;
    uint8_t ascii = 0, scan = 0;
    // The limit of 1000000000 ms is the same 1000000 seconds that the other times allow.
    if (colon == std::string::npos || !parse_uint(item.substr(0, colon), 1000000000, &ms) ||
        !key_from_name(item.substr(colon + 1), &ascii, &scan)) {
      *error =
          "expected MS:KEY (milliseconds, then a character or esc, space, enter, tab, "
          "backspace, f1-f12, up, down, left, right), got \"" +
          item + "\"";
      return false;
    }
    out.push_back({static_cast<ps_t>(ms) * PS_PER_MS, ascii, scan});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The order of keys with equal times must survive: "200:x,100:b,100:a" becomes b, a, x.
  std::stable_sort(out.begin(), out.end(),
                   [](const ScriptKey& a, const ScriptKey& b) { return a.time < b.time; });
  *keys = std::move(out);
  return true;
}

std::string host_options_help(const char* program, const char* program_help,
                              const char* data_marker) {
  std::ostringstream s;
  s << "usage: " << program << " [host options] [program arguments]\n"
    << "Host options start with \"--\" and take their value after \"=\".\n\n";
  for (const OptionSpec& o : kOptions) {
    // "  --seed=N" is 10 characters long and gets 20 spaces, so its help starts at column 30.
    std::string left = std::string("  --") + o.name + (o.value ? std::string("=") + o.value : "");
    s << left;
    // A left part of 30 characters or more leaves no room for a gap, so its help moves to the next
    // line at the same indent.
    if (left.size() < 30)
      s << std::string(30 - left.size(), ' ');
    else
      s << "\n" << std::string(30, ' ');
    s << o.help;
    if (o.def) s << " (default: " << o.def << ")";
    s << "\n";
  }
  // A null marker leaves out this whole section, just as a null program_help leaves out the
  // closing text.
  if (data_marker)
    s << "\nFiles: the DOS current directory is --data; without it, the working directory when it\n"
      << "holds " << data_marker << ", else the folder \"data\" beside " << program
      << " (the build's generated assets).\n";
  s << "\nWindow keys (they never reach the program): Alt+Enter or F11 full screen, F12 a\n"
       "screenshot PNG in the working directory, Ctrl+C the interrupt signal; closing the window\n"
       "ends the run as Escape does.\n";
  s << "\nExamples:\n"
    << "  " << program
    << " --start-at=3:50              start 3 min 50 s into the run (the page's ?t=230)\n"
    << "  " << program << " --start-at=60 --duration=90 --record=" << program
    << ".mp4   record 30 s from 1:00\n";
  if (program_help) s << "\n" << program_help;
  return s.str();
}

OptionsResult parse_host_options(const std::vector<std::string>& args, Options* out,
                                 std::string* message) {
  // Setters and flags fill this local copy. Every error return, and the return for help, leaves
  // *out untouched.
  Options o;
  // Names and the "=value" form are checked here, so every message names its option.
  for (const std::string& a : args) {
    size_t eq = a.find('=');
    // The two dashes are skipped without a test, so the caller must pass only arguments that start
    // with "--". In "--seed=5" the "=" is at 6 and the name is the 4 characters from 2 on. Only
    // the first "=" splits, so a value may contain more of them.
    std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* opt = find_option(name);
    if (!opt) {
      *message = "unknown option --" + name + " (--help lists the options)";
      return OptionsResult::error;
    }
    if (opt->value && eq == std::string::npos) {
      *message = "--" + name + " needs a value: --" + name + "=" + opt->value;
      return OptionsResult::error;
    }
    if (!opt->value && eq != std::string::npos) {
      *message = "--" + name + " takes no value";
      return OptionsResult::error;
    }
    if (opt->value && eq + 1 == a.size()) {  // "--name=": the value checks say what is missing
      // Called only for its message, since the result is an error in any case. This relies on
      // every setter refusing an empty value; a new one that accepts it would leave the message
      // unset.
      opt->set(opt->name, "", &o, message);
      return OptionsResult::error;
    }
  }

  CLI::App app{"host options"};
  // CLI11 brings a help flag of its own, which would clash with the "help" row added from the
  // table below.
  app.set_help_flag();  // --help is ours
  app.allow_extras(false);
  // CLI11 keeps references to these strings, so the vector has its full size from the start and
  // must not grow before the parse is over.
  std::vector<std::string> values(std::size(kOptions));
  // Records which options were given. An absent option also has an empty string in values, and its
  // setter would refuse that.
  std::vector<bool> seen(std::size(kOptions), false);
  for (size_t i = 0; i < std::size(kOptions); i++) {
    const OptionSpec& opt = kOptions[i];
    std::string flag = std::string("--") + opt.name;
    if (!opt.value) {
      // Flags are bound straight to the members of o, so they are set during the parse and need no
      // setter.
      app.add_flag(flag, o.*opt.flag, opt.help);
    } else {
      // The last of several uses wins: "--seed=1 --seed=2" gives 2. Without this policy CLI11
      // would report the repeat as an error.
      app.add_option(flag, values[i], opt.help)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->each([&seen, i](const std::string&) { seen[i] = true; });
    }
  }
  // CLI11 takes the first entry for the program's name and skips it, so a placeholder has to stand
  // before the real arguments.
  std::vector<std::string> argv_s{"pc"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  // These pointers lead into argv_s, which must not change from here until the parse is done.
  for (const std::string& s : argv_s) argv.push_back(s.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    *message = e.what();
    return OptionsResult::error;
  }
  // Help comes before the value checks, so "--help --seed=x" still shows the help. An unknown name
  // or a missing value was already refused above.
  if (o.help) return OptionsResult::help;
  // The setters run in table order, not in the order typed, and the first bad value ends the loop;
  // with several bad values, the message is about the one highest in the table.
  for (size_t i = 0; i < std::size(kOptions); i++)
    if (kOptions[i].value && seen[i] && !kOptions[i].set(kOptions[i].name, values[i], &o, message))
      return OptionsResult::error;
  *out = std::move(o);
  return OptionsResult::ok;
}

bool script_has_escape(const Options& o) {
  // Code 27 is Escape. Its place or time in the script makes no difference here.
  for (const ScriptKey& k : o.keys)
    if (k.ascii == 27) return true;
  return false;
}

bool ends_with_the_music(const Options& o, const pc_program& program, bool interactive,
                         ClockMode clock) {
  // All the conditions must hold together. A program that ends by itself, an interactive run, a
  // real clock, a given duration or an Escape in the script each makes the answer false.
  return !program.ends_by_itself && !interactive && clock == ClockMode::virtual_ &&
         !o.duration_given && !script_has_escape(o);
}

}  // namespace pc
