// A small module may include its own header, demostate.h and pc.h.
#include "demostate.h"
#include "pc.h"
#include "vgaout.h"

int module_probe() { return is_demo1() ? 1 : 2; }
