// SDL2 is private to the platform library: its include directory is not on the demo's path.
#include "sonvira.h"
#include <SDL.h>
