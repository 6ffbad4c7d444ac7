#include "workflow/device_info.h"

#include <set>

#include "base/json.h"
#include "base/log.h"
#include "link/common.h"
#include "link/text_communication.h"
#include "protocol/text_sentence.h"
#include "zorva/text.h"

namespace workflow {

using base::Clock;
using base::Outcome;
using device_link::ADSB_FW_VERSION_KEY;
using device_link::initiateTextCommunication;
using device_link::PROPERTY_DEADLINE;
using protocol::fitsInSentence;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace json = base::json;
namespace log = base::log;

namespace {

bool printableAscii(BytesView text) {
  for (const char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::string shown(BytesView text) {
  return printableAscii(text) ? std::string(text) : bytesLiteral(text);
}

// Wider than isAdsbFwVersionKey on purpose: the device upper-cases names, so every spelling of
// the key reaches the property the safe update never asks, and a technician who types it in
// lower case must not get it either. The safe update keeps the exact rule its entries are
// written for.
bool isAdsbFirmwareVersion(BytesView name) {
  return zorva::asciiUpper(name) == zorva::asciiUpper(ADSB_FW_VERSION_KEY);
}

}  // namespace

Outcome<DeviceProperties> readDeviceInfo(serial::SerialPort& serial,
                                         const std::vector<Bytes>& names, Clock& clock) {
  Outcome<DeviceProperties> outcome;
  const auto text = initiateTextCommunication(serial, clock);
  if (!text) {
    outcome.fail("the text link did not synchronise");
    return outcome;
  }
  DeviceProperties& properties = outcome.done;
  for (const Bytes& name : names) {
    DeviceProperty& property = properties.emplace_back(DeviceProperty{name, std::nullopt});
    if (isAdsbFirmwareVersion(name)) {
      log::warning("Property {} is never asked of the device", bytesLiteral(name));
      continue;
    }
    if (!fitsInSentence(name)) {
      log::warning("Property {} cannot be sent to the device", bytesLiteral(name));
      continue;
    }
    property.value = text->readConfiguration(name, clock.now() + PROPERTY_DEADLINE);
    if (!property.value) log::warning("The device gave no property {}", bytesLiteral(name));
  }
  for (const DeviceProperty& property : properties) {
    if (!property.value) {
      outcome.fail("a property came without a value", base::Ending::partly);
      return outcome;
    }
  }
  outcome.succeed();
  return outcome;
}

std::string propertyLine(const DeviceProperty& property) {
  std::string line = shown(property.name);
  if (property.value) {
    line += '=';
    line += shown(*property.value);
  }
  return line;
}

std::string propertyLines(const DeviceProperties& properties) {
  std::string out;
  for (const DeviceProperty& property : properties)
    out += propertyLine(property) + "\n";
  return out;
}

std::string propertiesJson(const DeviceProperties& properties) {
  json::Writer out;
  out.beginObject().key("format").number(json::DOCUMENT_FORMAT);
  std::set<zorva::Bytes> written{DOCUMENT_FORMAT_KEY};
  for (const DeviceProperty& property : properties) {
    if (!written.insert(property.name).second) continue;
    out.key(property.name);
    if (property.value) {
      out.string(*property.value);
    } else {
      out.null();
    }
  }
  out.endObject();
  return out.document();
}

}  // namespace workflow
