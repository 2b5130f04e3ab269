#include "platform/failure.h"

const char* (*failureReason)() = nullptr;
