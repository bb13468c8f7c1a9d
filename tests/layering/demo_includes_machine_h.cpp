// Demo code reaches the machine only through pc.h: the core's header is not on its path.
#include "sonvira.h"
#include "machine.h"
