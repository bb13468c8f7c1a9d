// demo2: the second edition. Starts with scene 7 and repeats its chain until Escape.
#include "pc.h"
#include "sonvira.h"

static int demo2_main(int argc, char** argv) {
  demo_edition = EDITION_DEMO2;
  return sonvira_main(argc, argv);
}

// Its assets are found by "music.dat"; one pass of its chain, until the music has ended,
// lasts 328.7 s (measured, IMF music).
int main(int argc, char** argv) {
  return pc_run(argc, argv, pc_program{"demo2", demo2_main, false, "music.dat", 329});
}
