// The service tables in use; the host, the DOS build or a test installs them.
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"

const FileServices* fileServices = nullptr;
const SystemServices* systemServices = nullptr;
const ConsoleDevice* consoleDevice = nullptr;
const ProgressDisplay* progressDisplay = nullptr;
