// The dispatcher, above the link.
#include "link/await_ack.h"
