// The small modules do not reach up into the engine: sonvira.h is not on their path.
#include "vgaout.h"
#include "sonvira.h"
