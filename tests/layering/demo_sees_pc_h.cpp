// Demo code may include the machine's public header and the engine's and renderer's own.
#include "mingl.h"
#include "pc.h"
#include "sonvira.h"
#include "vgaout.h"
#include "xmsstore.h"

int demo_probe() { return EDITION_DEMO1 + static_cast<int>(sizeof(pc_regs)); }
