// The web front end sees its own room, the shared host headers and the machine.
#include "frame_hash.h"
#include "machine.h"
#include "web_keys.h"
#include "web_params.h"
