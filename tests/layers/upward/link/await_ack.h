// A wait that reaches up for the dispatcher above it.
#include "inbound/dispatcher.h"
