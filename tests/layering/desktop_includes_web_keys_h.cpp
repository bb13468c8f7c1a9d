// The desktop front ends never see the web front end.
#include "web_keys.h"
