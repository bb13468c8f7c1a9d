// SDL2 is not on the capture room's include path.
#include "SDL.h"
