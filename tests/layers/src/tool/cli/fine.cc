// check-layers must let these pass: each goes down the layers.
#include <vector>
#include "tool/cli/cli.h"
#include "tool/workflow/igc_readout.h"
#include <serial/serial_port.h>
