// us_keys.cpp - the US keyboard (see us_keys.h).
#include "us_keys.h"

#include <cctype>

namespace pc {

// Finds keys in US_KEYS by scan code or character, and turns key names into the ASCII and scan
// code pair that the keyboard buffer holds. Searches return the first match, so table order
// decides when two keys type the same character: a backslash gives 2Bh, not 56h.
const UsKey* us_key_of_scan(uint8_t scan) {
  for (const UsKey& k : US_KEYS)
    if (k.scan == scan) return &k;
  return nullptr;
}

const UsKey* us_key_of_char(char c) {
  for (const UsKey& k : US_KEYS)
    if (k.plain == c || k.shifted == c) return &k;
  return nullptr;
}

// Only plain characters are compared, so one that is already shifted, such as '!', comes back
// unchanged.
char us_shifted(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  for (const UsKey& k : US_KEYS)
    if (k.plain == c) return k.shifted;
  return c;
}

bool key_from_name(const std::string& name, uint8_t* ascii, uint8_t* scan) {
  // A single character keeps its case: "X" gives 58h with scan code 2Dh.
  if (name.size() == 1) {
    const char c = name[0];
    if (c < 0x20 || c > 0x7E) return false;
    const UsKey* k = us_key_of_char(c);
    *ascii = static_cast<uint8_t>(c);
    *scan = k ? k->scan : 0;
    return true;
  }
  struct Named {
    const char* name;
    uint8_t ascii, scan;
  };
  static const Named kNamed[] = {
      {"esc", 27, 0x01},      {"space", ' ', 0x39}, {"enter", 13, 0x1C}, {"tab", 9, 0x0F},
      {"backspace", 8, 0x0E}, {"up", 0, 0x48},      {"down", 0, 0x50},   {"left", 0, 0x4B},
      {"right", 0, 0x4D},     {"f11", 0, 0x85},     {"f12", 0, 0x86},
  };
  std::string n = name;
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Named& k : kNamed)
    if (n == k.name) {
      *ascii = k.ascii;
      *scan = k.scan;
      return true;
    }
  // f1-f10, leading zeros allowed.
  if (n.size() < 2 || n.size() > 21 || n[0] != 'f') return false;
  unsigned f = 0;
  for (size_t i = 1; i < n.size(); i++) {
    if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
    f = f * 10 + static_cast<unsigned>(n[i] - '0');
    // Stopping above 10 keeps f from overflowing on long digit strings. "f007" gives 7, hence scan
    // code 41h.
    if (f > 10) return false;
  }
  if (f < 1) return false;
  *ascii = 0;
  *scan = static_cast<uint8_t>(0x3B + f - 1);
  return true;
}

}  // namespace pc
