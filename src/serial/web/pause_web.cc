#include "serial/pause.h"

// The page's timer (src/web/zorva-imports.js).
extern "C" int zorva_web_sleep(int ms);

namespace serial {

void pauseMs(int ms) {
  (void)zorva_web_sleep(ms);
}

}  // namespace serial
