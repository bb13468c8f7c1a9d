// The core sees its own interface to the host and the devices it drives.
#include "host_services.h"
#include "machine.h"
