// The NetWare client interface.
#pragma once
#include <stdint.h>

// Starts the client once; 0 when a requester is usable.
uint16_t InitRequester();
