// check-layers must refuse the project header in <...>, and let the libraries' headers pass.
#include <fmt/format.h>
#include <cli/cli.h>
