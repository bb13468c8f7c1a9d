// web_params.cpp - the page's URL query, checked strictly, into host options.
#include "web_params.h"

#include "machine.h"

namespace pc {
namespace {

// The -1 for a character that is no hex digit is what decode tests to refuse a bad escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value shown inside a message: printable ASCII as is, anything else as \xNN, and cut short.
std::string shown(std::string_view v) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    // Tested before each character is added, so an escape begun at 59 characters still goes in
    // whole and the text reaches 63 before the dots.
    if (out.size() >= 60) return out + "...";
    // Unsigned, so that a byte of 0x80 or more gives a table index from 8 to 15 below and not a
    // negative one.
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Percent-decoding; false on a "%" not followed by two hex digits or a decoded byte that is
// not printable ASCII (no parameter takes one).
bool decode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end fails, while "%41" passes and gives
      // "A".
      if (i + 2 >= in.size()) return false;
      const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Applies to plain and decoded characters alike, so "%00" and a raw control character are both
    // refused. A "+" stays a plus sign and does not become a space.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    *out += c;
  }
  return true;
}

// The host options' own check of one "--option=value", its message naming the parameter
// (`param`, where the page's name is not the option's).
bool check_option(const char* option, const std::string& value, std::string* error,
                  const char* param = nullptr) {
  // Filled only to learn whether the value parses, then thrown away; the caller keeps the text,
  // and web_host_options builds the option again from it.
  Options o;
  std::string message;
  if (parse_host_options({std::string("--") + option + "=" + value}, &o, &message) ==
      OptionsResult::ok)
    return true;
  const std::string prefix = std::string("--") + option;
  // The page's user never typed an option, so a leading "--start-at" in the message becomes "t".
  if (message.rfind(prefix, 0) == 0) message.replace(0, prefix.size(), param ? param : option);
  *error = message;
  return false;
}

// A script that does not parse counts as having no escape. web_parse_params has already refused
// such a script by the time it asks.
bool script_has_escape(const std::string& keys) {
  std::vector<ScriptKey> script;
  std::string ignored;
  if (!parse_key_script(keys, &script, &ignored)) return false;
  for (const ScriptKey& k : script)
    if (k.ascii == 27) return true;
  return false;
}

WebParamsResult fail(std::string message) {
  WebParamsResult r;
  r.error = std::move(message);
  return r;
}

}  // namespace

// Takes the items from left to right and stops at the first fault. Rules that join several
// parameters wait until the loop is over, because the items may come in any order:
// "scene=3&demo=1" passes just as "demo=1&scene=3" does.
WebParamsResult web_parse_params(std::string_view query, const pc_program* programs, int count) {
  if (query.size() > WEB_QUERY_MAX)
    return fail("the address's parameters are too long (more than " +
                std::to_string(WEB_QUERY_MAX) + " characters)");
  if (!query.empty() && query[0] == '?') query.remove_prefix(1);
  WebParams p;
  bool seen_demo = false, seen_scene = false, seen_clock = false, seen_keys = false,
       seen_duration = false, seen_start_at = false, seen_hashes = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // An "&" was found but nothing follows it, as in "demo=1&". Without this test the loop would
    // simply end and accept it.
    if (amp != std::string_view::npos && query.empty())
      return fail("the address's parameters end with \"&\"");
    if (item.empty()) return fail("the address's parameters have an empty item (\"&&\")");
    // Only the first "=" separates, so later ones belong to the value. Splitting comes before
    // decoding, which lets a value carry "%26" or "%3D" without being cut there.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      return fail("parameter \"" + shown(item) + "\" has no value (expected name=value)");
    const std::string_view raw_name = item.substr(0, eq), raw_value = item.substr(eq + 1);
    std::string name, value;
    if (!decode(raw_name, &name))
      return fail("parameter name \"" + shown(raw_name) + "\" is badly encoded");
    if (!decode(raw_value, &value))
      return fail(name + ": the value \"" + shown(raw_value) + "\" is badly encoded");
    // Repeats are tracked by flags, not by looking at the stored values, since a value given may
    // equal the default.
    auto once = [&](bool* seen) {
      if (*seen) return false;
      *seen = true;
      return true;
    };
    if (name == "demo") {
      if (!once(&seen_demo)) return fail("demo: given twice");
      if (value != "1" && value != "2")
        return fail("demo: expected 1 or 2, got \"" + shown(value) + "\"");
      p.demo = value[0] - '0';
    } else if (name == "scene") {
      if (!once(&seen_scene)) return fail("scene: given twice");
      if (value.size() != 1 || value[0] < '0' || value[0] > '7')
        return fail("scene: expected a scene number from 0 to 7, got \"" + shown(value) + "\"");
      p.scene = value[0] - '0';
    } else if (name == "clock") {
      if (!once(&seen_clock)) return fail("clock: given twice");
      if (value != "real" && value != "virtual")
        return fail("clock: expected real or virtual, got \"" + shown(value) + "\"");
      p.clock_given = true;
      p.clock_virtual = value == "virtual";
    } else if (name == "keys") {
      if (!once(&seen_keys)) return fail("keys: given twice");
      std::string error;
      if (!check_option("keys", value, &error)) return fail(error);
      p.keys = value;
    } else if (name == "duration") {
      if (!once(&seen_duration)) return fail("duration: given twice");
      std::string error;
      if (!check_option("duration", value, &error)) return fail(error);
      p.duration = value;
    } else if (name == "t") {
      if (!once(&seen_start_at)) return fail("t: given twice");
      std::string error;
      // The option is named start-at but the page's parameter is t, so the name for messages is
      // passed separately.
      if (!check_option("start-at", value, &error, "t")) return fail(error);
      p.start_at = value;
    } else if (name == "hashes") {
      if (!once(&seen_hashes)) return fail("hashes: given twice");
      if (value != "0" && value != "1")
        return fail("hashes: expected 0 or 1, got \"" + shown(value) + "\"");
      p.hashes = value == "1";
    } else {
      return fail("unknown parameter \"" + shown(name) +
                  "\" (the page takes demo, scene, clock, keys, duration, t and hashes)");
    }
  }
  if (p.scene >= 0 && p.demo != 1)
    return fail("scene: only demo1 takes a start scene (demo2 always starts with scene 7)");
  // Must come before the clock is forced to virtual below, or an explicit clock=real would be
  // overwritten without a word.
  if (p.hashes && p.clock_given && !p.clock_virtual)
    return fail("hashes: frame hashes are taken on the virtual clock (give clock=virtual)");
  if (p.hashes && p.demo == 2 && p.duration.empty() && !script_has_escape(p.keys))
    return fail("hashes: demo2 does not end by itself: give duration=S or an esc in keys");
  // Both fields are needed: web_host_options writes a clock option only when clock_given is set,
  // and pc_run_web turns the sound off only when both are true.
  if (p.hashes) {
    p.clock_given = true;
    p.clock_virtual = true;
  }
  // Skipped when no program table is passed. pc_run_web repeats the check after the start screen,
  // where the demo may have changed.
  if (programs && p.demo <= count) {
    const std::string fault = web_start_at_fault(p, programs[p.demo - 1]);
    if (!fault.empty()) return fail(fault);
  }
  WebParamsResult r;
  r.ok = true;
  r.params = std::move(p);
  return r;
}

// Builds the same host options the run will get and parses them, so the start moment is judged
// together with the clock, keys and duration. An empty result means no fault; it is also given
// when t is absent or the options do not parse.
std::string web_start_at_fault(const WebParams& p, const pc_program& program) {
  Options o;
  std::string message;
  if (p.start_at.empty() ||
      parse_host_options(web_host_options(p), &o, &message) != OptionsResult::ok)
    return "";
  return start_at_fault(o, program, "t");
}

// Parameters not given produce no option at all, which leaves the host's own defaults in force.
// The values go in as decoded text.
std::vector<std::string> web_host_options(const WebParams& p) {
  std::vector<std::string> o;
  if (p.clock_given) o.push_back(p.clock_virtual ? "--clock=virtual" : "--clock=real");
  if (!p.keys.empty()) o.push_back("--keys=" + p.keys);
  if (!p.duration.empty()) o.push_back("--duration=" + p.duration);
  if (!p.start_at.empty()) o.push_back("--start-at=" + p.start_at);
  return o;
}

// A negative scene means none was chosen, and the program then gets no argument. Otherwise the
// number becomes a single character, 3 giving "3", which holds only for one-digit scenes.
std::vector<std::string> web_program_args(const WebParams& p) {
  if (p.scene < 0) return {};
  return {std::string(1, static_cast<char>('0' + p.scene))};
}

}  // namespace pc
