#include "tool/workflow/igc_readout.h"

#include "tool/base/log.h"
#include "tool/base/output_file.h"
#include "tool/base/utf8.h"
#include "tool/link/common.h"

namespace tool {
namespace {

// Writes one record whole into `directory`, replacing a file of the same name.
bool writeRecord(unsigned number, const std::filesystem::path& directory, BytesView name,
                 BytesView data) {
  // The name has been checked as UTF-8; char8_t makes the path take it as such everywhere.
  const std::filesystem::path target =
      directory / std::filesystem::path(std::u8string(name.begin(), name.end()));
  std::string error;
  auto file = PendingFile::create(target, error);
  if (file && file->commit(data, error)) return true;
  log::error("Flight record {} could not be written to {}: {}", number, target.string(), error);
  return false;
}

// Downloads records from 0 on; true when the loop ended because a record does not exist.
bool downloadRecords(BinaryCommunication& link, const std::filesystem::path& directory) {
  Igc igc(link);
  for (unsigned number = 0; number <= LAST_IGC_RECORD; ++number) {
    const auto selected = igc.selectRecord(static_cast<std::uint8_t>(number));
    if (!selected) return !selected.garbled;
    const auto text = igc.retrieveIgcInfo();
    if (!text) return false;
    const auto info = IgcInfo::parse(*text);
    if (!info) {
      log::error("Flight record {} has malformed info {}", number, bytesLiteral(*text));
      return false;
    }
    const auto name = igcFileName(info->suggestedFileName);
    if (!name) {
      log::error("Flight record {} has an unusable file name {}", number,
                 bytesLiteral(info->suggestedFileName));
      return false;
    }
    const auto data = igc.retrieveIgcData();
    if (!data) return false;
    log::info("Writing to {}", bytesLiteral(*name));
    if (!writeRecord(number, directory, *name, *data)) return false;
  }
  // Every record the select frame can address has been downloaded.
  log::warning("Stopped after flight record {}, the last one that can be selected",
               LAST_IGC_RECORD);
  return true;
}

}  // namespace

std::optional<Bytes> igcFileName(BytesView suggestedFileName) {
  if (suggestedFileName.find('\0') != BytesView::npos) return std::nullopt;
  if (!isValidUtf8(suggestedFileName)) return std::nullopt;
  const std::size_t slash = suggestedFileName.find_last_of("/\\");
  const BytesView name =
      slash == BytesView::npos ? suggestedFileName : suggestedFileName.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return Bytes(name);
}

bool retrieve_igc_data(serial::SerialPort& serial, const std::filesystem::path& directory,
                       std::uint32_t binary_baudrate, Clock& clock) {
  if (!text_communication_initiate(serial, clock)) return false;
  auto link = binary_communication_initiation(serial, clock);
  if (!link) return false;
  link->setBaudRate(binary_baudrate);
  const bool complete = downloadRecords(*link, directory);
  link->resetDevice();
  return complete;
}

}  // namespace tool
