// Demo code reaches the adapter only through pc.h: the devices' headers are not on its path.
#include "sonvira.h"
#include "vga.h"
