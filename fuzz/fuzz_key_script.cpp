// fuzz_key_script - the host option value parsers on their own, without building a machine:
// the --keys script parser (parse_key_script, key_from_name) and every option's value check
// (parse_host_options).
//
// Input: a selector byte, then text. Selector bit 0 clear: the text is a key script. Set: the
// text is one host option ("--name=value" or a flag), the name taken from the text itself, so
// the fuzzer reaches every row of the option table, --frame-hashes and --record-lossless too.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "machine.h"

namespace {

void check_key_script(const std::string& text) {
  std::vector<pc::ScriptKey> keys;
  std::string error;
  const bool ok = pc::parse_key_script(text, &keys, &error);
  if (!ok) {
    FZ_CHECK(!error.empty());
    FZ_CHECK(error.find("expected MS:KEY") != std::string::npos);
    return;
  }
  FZ_CHECK(error.empty());
  FZ_CHECK(!keys.empty());  // a script that parses has at least one item
  FZ_CHECK(keys.size() <= text.size() / 3 + 1);
  FZ_CHECK(std::is_sorted(keys.begin(), keys.end(),
                          [](const auto& a, const auto& b) { return a.time < b.time; }));
  for (const pc::ScriptKey& k : keys) {
    FZ_CHECK(k.time >= 0 && k.time <= 1000000000LL * pc::PS_PER_MS);
    FZ_CHECK(k.time % pc::PS_PER_MS == 0);
    FZ_CHECK(k.ascii != 0 || k.scan != 0);  // every key reaches the program as something
  }
  // The same text gives the same keys.
  std::vector<pc::ScriptKey> again;
  FZ_CHECK(pc::parse_key_script(text, &again, &error));
  FZ_CHECK(again.size() == keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    FZ_CHECK(again[i].time == keys[i].time && again[i].ascii == keys[i].ascii &&
             again[i].scan == keys[i].scan);
}

void check_option(const std::string& text) {
  if (text.rfind("--", 0) != 0) return;  // the caller passes host options only
  pc::Options o;
  std::string message;
  switch (pc::parse_host_options({text}, &o, &message)) {
    case pc::OptionsResult::error:
      FZ_CHECK(!message.empty());
      FZ_CHECK(message.find("--") != std::string::npos);  // the message names the option
      break;
    case pc::OptionsResult::help: FZ_CHECK(message.empty()); break;
    case pc::OptionsResult::ok:
      FZ_CHECK(message.empty());
      FZ_CHECK(!o.help);
      FZ_CHECK(o.conv_kb <= 622 && o.xms_kb <= 65535 && o.xms_handles <= 255);
      FZ_CHECK(o.cpu_kbhit_ns >= 1);
      FZ_CHECK(o.record_from >= 0 && (!o.duration_given || o.duration > 0));
      FZ_CHECK(o.keys_given || o.keys.empty());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1)
    check_option(text);
  else
    check_key_script(text);
  return 0;
}
