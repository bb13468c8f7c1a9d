// assetgen_main.cpp - writes every asset the two programs load.
//   assetgen OUTPUT_DIR [--music=imf0|imf1|dro1|dro2]
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "assetgen.h"

// Parses the command line, builds the whole asset set in memory and then writes it out; status 2
// means bad usage, 1 an exception while building or writing.
int main(int argc, char** argv) {
  std::string dir, music = "imf1";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--music=", 0) == 0) {
      // "--music=" is 8 characters, so "--music=dro1" leaves "dro1"; a repeated option overrides
      // the earlier one.
      music = a.substr(8);
    } else if (a == "--help") {
      std::printf("usage: assetgen OUTPUT_DIR [--music=imf0|imf1|dro1|dro2]\n");
      return 0;
    } else if (!a.empty() && a[0] != '-' && dir.empty()) {
      dir = a;
    } else {
      // A second directory also ends up here, since dir is already set.
      std::fprintf(stderr, "assetgen: unknown argument '%s'\n", argv[i]);
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: assetgen OUTPUT_DIR [--music=imf0|imf1|dro1|dro2]\n");
    return 2;
  }
  try {
    // An unknown music name throws here, before assets_write is called.
    const std::vector<ag_file> files = assets_build(music);
    assets_write(dir, files);
    std::printf("assetgen: %zu files written to %s (music.dat = %s)\n", files.size(), dir.c_str(),
                music.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "assetgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
