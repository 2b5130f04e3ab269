// Placeholder until the requester channels arrive: no requester.
#include "netware/netware.h"

uint16_t InitRequester() { return 0x88FF; }
