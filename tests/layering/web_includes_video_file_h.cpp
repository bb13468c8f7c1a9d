// The web front end never sees the capture room (ffmpeg's processes, PNG files).
#include "video_file.h"
