// demo_web: both editions in one WebAssembly module for the web page, which picks one.
#include "pc.h"
#include "sonvira.h"

static int demo1_main(int argc, char** argv) {
  demo_edition = EDITION_DEMO1;
  return sonvira_main(argc, argv);
}

static int demo2_main(int argc, char** argv) {
  demo_edition = EDITION_DEMO2;
  return sonvira_main(argc, argv);
}

int main() {
  // As the desktop's tiny mains give them (src/demo1.cpp, src/demo2.cpp).
  const pc_program programs[] = {{"demo1", demo1_main, true, "music.dat", 329},
                                 {"demo2", demo2_main, false, "music.dat", 330}};
  return pc_run_web(programs, 2);
}
