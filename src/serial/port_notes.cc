/*
 * Holds one process-wide sink and passes each note to it, if one is set.
 */
#include "serial/port_notes.h"

#include <utility>

namespace serial {
namespace {

NoteSink& sink() {
  static NoteSink s;
  return s;
}

}  // namespace

void setNoteSink(NoteSink s) {
  sink() = std::move(s);
}

void note(const std::string& text) {
  if (sink()) sink()(text);
}

}  // namespace serial
