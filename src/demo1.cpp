// demo1: the first edition. Starts with scene 2 (or the scene named by its first argument) and
// ends by itself after scene 7.
#include "pc.h"
#include "sonvira.h"

static int demo1_main(int argc, char** argv) {
  demo_edition = EDITION_DEMO1;
  return sonvira_main(argc, argv);
}

// What --help says of demo1 itself (the dark stretches measured from the start key with the
// default music).
static const char kHelp[] =
    "demo1 [SCENE]: the first edition. It loads its files, prints \"press any key to start "
    "demo\"\n"
    "and waits for a key (the window's title says so: the text is dark grey on black), then runs\n"
    "the scenes 2 0 1 3 4 5 6 7 with the music and ends by itself, after 5 min 29 s.\n"
    "  SCENE    the first character of the first argument, 0 to 7, is the scene the chain starts\n"
    "           at: 0 terminal, 1 logo, 2 tunnel, 3 city, 4 tower, 5 rose curve, 6 spinning\n"
    "           models, 7 rings; any other argument, or none: scene 2\n"
    "Keys (lower case):\n"
    "  Escape   ends the demo at once\n"
    "  space    prints \"mem left N\", the free conventional memory\n"
    "  s        the 3D renderer's smooth shading off and on: scene 7's rings turn faceted\n"
    "  t        the 3D renderer's texturing off and on: nothing changes on screen, as scene 7\n"
    "           turns texturing back on for every frame it draws\n"
    "Dark on purpose: black from 23.8 s to 28.6 s (the tunnel's end), flat green with a\n"
    "cursor from 28.6 s to 37.2 s (the terminal before its picture), and black for the last\n"
    "12.9 s (after the rings).\n";

// Its assets are found by "music.dat"; a whole run lasts 328.8 s and
// records to 254 MB (measured, IMF music).
int main(int argc, char** argv) {
  return pc_run(argc, argv, pc_program{"demo1", demo1_main, true, "music.dat", 329, 0.774, kHelp});
}
