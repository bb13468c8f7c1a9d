// The capture room never sees the desktop's window: SDL2 is the desktop room's alone.
#include "sdl_window.h"
