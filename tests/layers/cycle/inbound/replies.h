// Inbound that leans back on requests.
#include "requests/dispatcher.h"
