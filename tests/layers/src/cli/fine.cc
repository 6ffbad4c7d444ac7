// check-layers must let these pass: each goes down the layers.
#include <serial/serial_port.h>
#include <vector>
#include "cli/cli.h"
#include "workflow/igc_readout.h"
