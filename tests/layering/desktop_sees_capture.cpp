// The desktop chooses among its window, its sound and the capture outputs.
#include "sdl_window.h"
#include "video_file.h"
