// The core reaches the host only through host_services.h: the host rooms are not on its path.
#include "files.h"
