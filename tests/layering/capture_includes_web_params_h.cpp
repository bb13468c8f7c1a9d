// The capture room never sees the web front end.
#include "web_params.h"
