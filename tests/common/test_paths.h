// test_paths.h - where the programs and their generated data are, as the build names them to
// every user of the test_common library:
//   MORVALEN_DEMO1, MORVALEN_DEMO2  the two programs' paths
//   MORVALEN_DATA                   the generated assets' directory
//   MORVALEN_MUSIC                  the music form of those assets ("imf1", "dro2", ...)
// The macros are string literals, so that they join other literals ("--data=" MORVALEN_DATA).
#pragma once

#include <string>

#if !defined(MORVALEN_DEMO1) || !defined(MORVALEN_DEMO2) || !defined(MORVALEN_DATA) || \
    !defined(MORVALEN_MUSIC)
#error "link test_common: it names the programs and the data directory to its users"
#endif

namespace tc {

inline std::string demo1_path() { return MORVALEN_DEMO1; }
inline std::string demo2_path() { return MORVALEN_DEMO2; }
inline std::string data_dir() { return MORVALEN_DATA; }

}  // namespace tc
