#pragma once

// Identifying the running device: its properties, read over the text link. The device stays in
// text mode.

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/outcome.h"
#include "serial/serial_port.h"
#include "zorva/bytes.h"

namespace workflow {

// What a technician needs to tell two devices apart and to pick firmware for them.
inline constexpr zorva::BytesView DEFAULT_DEVICE_PROPERTIES[] = {"DeviceName", "PartNumber"};

// A property as the device gave it.
struct DeviceProperty {
  zorva::Bytes name;
  std::optional<zorva::Bytes> value;  // nothing when the device gave none, or it was not asked
};

using DeviceProperties = std::vector<DeviceProperty>;

// Synchronises the text link on `serial` and asks each of `names` in order, each with a deadline
// PROPERTY_DEADLINE ahead. Failed when the text link did not synchronise (after its error line);
// partly done when a property is without a value; done with every one. ADSB_FW_VERSION_KEY, in
// any ASCII case, is never asked, and a name that does not fit in a sentence is never sent: both
// are given without a value after a warning. A property the device does not give logs a warning.
// Borrows `serial` and `clock` for the call.
[[nodiscard]] base::Outcome<DeviceProperties> readDeviceInfo(
    serial::SerialPort& serial, const std::vector<zorva::Bytes>& names,
    base::Clock& clock = base::realClock());

// The property as one line of standard output, without line end: "NAME=value", or "NAME" when
// there is no value. A name or value with a byte outside printable ASCII is shown in the log's
// b'...' form, so that the line stays one line and the terminal is not driven by the device.
[[nodiscard]] std::string propertyLine(const DeviceProperty& property);
// propertyLine of each, each line ended by LF.
[[nodiscard]] std::string propertyLines(const DeviceProperties& properties);

// The document's own field, which a property of that name would clash with.
inline constexpr const char* DOCUMENT_FORMAT_KEY = "format";

// The properties as one JSON document: {"format": 1, "NAME": "value" or null, ...} in the order
// asked; a name asked twice appears once.
[[nodiscard]] std::string propertiesJson(const DeviceProperties& properties);

}  // namespace workflow
