// demo_pictures.h - every picture file the two programs load, with the size they read it at,
// for tests that write a fixture data directory (the 100 animation frames a\a00.pcx-a\a99.pcx,
// 320 x 200, come on top).
#pragma once

#include <cstdint>

namespace demo_files {

struct picture {
  const char* name;
  uint16_t width, height;
};

inline constexpr picture pictures[] = {
    {"lo1.pcx", 320, 200},    {"lo2.pcx", 320, 200},      {"lo3.pcx", 320, 200},
    {"lo4.pcx", 320, 200},    {"logoref.pcx", 320, 200},  {"credits.pcx", 320, 34},
    {"citybg.pcx", 272, 160}, {"cityfa.pcx", 213, 142},   {"cityne.pcx", 272, 150},
    {"cityfg.pcx", 272, 104}, {"toti0.pcx", 320, 167},    {"toti1.pcx", 320, 167},
    {"toti2.pcx", 320, 166},  {"toti3.pcx", 320, 167},    {"toti4.pcx", 320, 167},
    {"f00.pcx", 320, 200},    {"morvalen.pcx", 320, 200}, {"upscroll.pcx", 160, 720},
};

}  // namespace demo_files
