// The web front end never sees the desktop's window or sound.
#include "sdl_window.h"
