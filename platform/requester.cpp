// The requester port in use; the host or the DOS build installs it.
#include "platform/requester.h"

const RequesterPort* requesterPort = nullptr;
