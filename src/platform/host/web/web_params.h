// web_params.h - the web page's URL parameters, read into the host options of a run.
//
// What it is
//   The browser edition takes the host options that make sense in a page from its URL query:
//     demo=1|2            which program (default 1)
//     scene=N             demo1's start scene, 0-7 (the desktop's first argument); demo1 only
//     clock=real|virtual  real: paced by the sound card's clock; virtual: as fast as it can
//     keys=MS:KEY,...     scripted keys, as --keys
//     duration=S          the run ends after S seconds of emulated time, as Escape would
//     t=S                 the run starts at S seconds (or M:SS), as --start-at: it goes there
//                         unpaced and silent, then on as usual
//     hashes=1            lists a hash of every retrace's frame (implies the virtual clock,
//                         and the run starts at once, without the start screen)
//   The query is outside input: every name, value and escape is checked, nothing unknown or
//   repeated is accepted, and the first fault is reported by a message that names the
//   parameter. The page shows the message as text and starts nothing.
//
// Who calls it
//   The web front end (web_frontend.cpp) with location.search; the native unit test and the
//   fuzz target with any text. Plain C++: it compiles and runs natively too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc.h"

namespace pc {

struct WebParams {
  int demo = 1;
  int scene = -1;  // -1: the program's own first scene
  bool clock_given = false;
  bool clock_virtual = false;
  std::string keys;      // empty: none given
  std::string duration;  // the checked text of duration, empty: none given
  std::string start_at;  // the checked text of t, empty: none given
  bool hashes = false;
};

struct WebParamsResult {
  bool ok = false;
  WebParams params;
  std::string error;  // when !ok: what is wrong, naming the parameter
};

// Parses a URL query: "" or "?", or "[?]name=value&name=value...", values percent-encoded
// ("+" stays "+"). At most WEB_QUERY_MAX bytes. With the programs (programs[0] demo1,
// programs[1] demo2), t is also checked against the chosen program's end (web_start_at_fault).
WebParamsResult web_parse_params(std::string_view query, const pc_program* programs = nullptr,
                                 int count = 0);
constexpr size_t WEB_QUERY_MAX = 4096;

// What t asks that the run of `program` with these parameters cannot give, in the words of
// --start-at's check; empty when none.
std::string web_start_at_fault(const WebParams& p, const pc_program& program);

// The host options that give a run what the parameters ask for ("--clock=virtual", ...);
// the program arguments (demo1's start scene) come from web_program_args.
std::vector<std::string> web_host_options(const WebParams& p);
std::vector<std::string> web_program_args(const WebParams& p);

}  // namespace pc
