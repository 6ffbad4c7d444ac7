// check-layers must let these pass: each goes down the layers.
#include <serial/serial_port.h>
#include <vector>
#include "tool/cli/cli.h"
#include "tool/workflow/igc_readout.h"
