// Requests that lean on inbound.
#include "inbound/replies.h"
