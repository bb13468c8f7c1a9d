// demo1: the first edition. Starts with scene 2 (or the scene named by its first argument) and
// ends by itself after scene 7.
#include "pc.h"
#include "sonvira.h"

static int demo1_main(int argc, char** argv) {
  demo_edition = EDITION_DEMO1;
  return sonvira_main(argc, argv);
}

// Its assets are found by "music.dat"; a whole run lasts 328.8 s (measured, IMF music).
int main(int argc, char** argv) {
  return pc_run(argc, argv, pc_program{"demo1", demo1_main, true, "music.dat", 329});
}
