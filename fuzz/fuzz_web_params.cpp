// fuzz_web_params - the web page's URL-parameter parser (web_parse_params), compiled natively.
//
// Input: the query text (location.search). A query that parses must give host options that the
// desktop's own option parser accepts, and program arguments the program takes; one that does
// not must say what is wrong. The same text always gives the same answer.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "machine.h"
#include "web_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const pc::WebParamsResult r = pc::web_parse_params(query);
  const pc::WebParamsResult again = pc::web_parse_params(query);
  FZ_CHECK(again.ok == r.ok && again.error == r.error);
  if (!r.ok) {
    FZ_CHECK(!r.error.empty());
    return 0;
  }
  FZ_CHECK(size <= pc::WEB_QUERY_MAX);
  FZ_CHECK(r.error.empty());
  const pc::WebParams& p = r.params;
  FZ_CHECK(p.demo == 1 || p.demo == 2);
  FZ_CHECK(p.scene >= -1 && p.scene <= 7);
  FZ_CHECK(p.scene == -1 || p.demo == 1);

  const std::vector<std::string> options = pc::web_host_options(p);
  for (const std::string& o : options) FZ_CHECK(o.rfind("--", 0) == 0);
  pc::Options parsed;
  std::string message;
  FZ_CHECK(pc::parse_host_options(options, &parsed, &message) == pc::OptionsResult::ok);
  FZ_CHECK(parsed.keys_given == !p.keys.empty());
  FZ_CHECK(parsed.duration_given == !p.duration.empty());
  if (p.hashes) FZ_CHECK(parsed.clock == pc::ClockMode::virtual_);

  const std::vector<std::string> args = pc::web_program_args(p);
  FZ_CHECK(args.size() <= 1);
  if (p.scene >= 0) FZ_CHECK(args.size() == 1 && args[0] == std::to_string(p.scene));
  return 0;
}
