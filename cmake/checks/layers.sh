#!/bin/sh
# The layers depend one way: the driver on the engine (sync/) and the
# expander (expand/), the expander on the NetWare client, everything on the
# platform's shared headers, and the platform on none of them. The engine
# reaches NetWare only through the expander, and no core folder names one
# platform's own files: those are chosen by the build. A program's entry
# point stands above them all.
#   cmake/checks/layers.sh SOURCE_DIR
cd "$1" || exit 1
against=$(
  grep -rnE '^#include "driver/' sync expand netware platform
  grep -rnE '^#include "expand/' sync
  grep -rnE '^#include "sync/' expand
  grep -rnE '^#include "netware/' sync
  grep -rnE '^#include "(sync|expand)/' netware platform
  grep -rnE '^#include "netware/' platform
  grep -rnE '^#include "platform/(host|dos|windows)/' driver sync expand netware
)
against=$(printf '%s\n' "$against" | grep -vE '^platform/(host|dos|windows)/main\.cpp:' | grep .)
[ -z "$against" ] || { echo "includes against the layers:"; printf '%s\n' "$against"; exit 1; }
