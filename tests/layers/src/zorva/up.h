#pragma once
// check-layers must refuse this: zorva includes the command line.
#include "cli/cli.h"
