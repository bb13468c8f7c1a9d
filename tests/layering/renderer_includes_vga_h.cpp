// The renderer reaches the machine only through pc.h, as the engine does.
#include "mingl.h"
#include "vga.h"
