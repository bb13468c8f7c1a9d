// demo2: the second edition. Starts with scene 7 and repeats its chain until Escape.
#include "pc.h"
#include "sonvira.h"

static int demo2_main(int argc, char** argv) {
  demo_edition = EDITION_DEMO2;
  return sonvira_main(argc, argv);
}

// What --help says of demo2 itself.
static const char kHelp[] =
    "demo2: the second edition; it takes no arguments. It loads its files, prints \"press any\n"
    "key to start demo\" and waits for a key (the window's title says so), then runs the scenes\n"
    "7 2 0 1 3 4 5 6 with the music, and 0 1 3 4 5 6 again and again until Escape. Without a\n"
    "window (and without --duration) it runs one pass, until its music has ended: 5 min 30 s.\n"
    "Keys (lower case):\n"
    "  Escape   ends the demo at once\n"
    "  s        the 3D renderer's smooth shading off and on: shows only in scene 7, the first\n"
    "  t        the 3D renderer's texturing off and on: nothing changes on screen, as scene 7\n"
    "           turns texturing back on for every frame it draws\n"
    "  space    nothing\n";

// Its assets are found by "music.dat" (its own is demo2/music.dat); one pass of its chain, until
// its music has ended with the pass, lasts 330.1 s and records to about 365 MB (IMF music).
int main(int argc, char** argv) {
  return pc_run(argc, argv, pc_program{"demo2", demo2_main, false, "music.dat", 330, 1.11, kHelp});
}
