// The Linux port lister on a small tree that stands in for /sys, /dev and /proc
// (testdata/port_tree), and the group look-up on a file of this machine.

#include "serial/port_list/port_list_linux.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using serial::PortInfo;

const fs::path TREE = PORT_TREE;

std::string show(const PortInfo& p) {
  auto id = [](const std::optional<std::uint16_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
  };
  return p.device + "|" + p.byId + "|" + p.driver + "|" + (p.usb ? "usb" : "") + "|" +
         id(p.vendorId) + ":" + id(p.productId) + "|" + p.manufacturer + "|" + p.product + "|" +
         p.serialNumber;
}

std::vector<std::string> shown(const std::vector<PortInfo>& ports) {
  std::vector<std::string> out;
  for (const auto& p : ports)
    out.push_back(show(p));
  return out;
}

// A scratch copy of the tree that a test may damage.
class ScratchTree {
 public:
  ScratchTree() : root_(fs::temp_directory_path() / ("zorva-ports-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::copy(TREE, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  ~ScratchTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  void write(const fs::path& relative, const std::string& content) const {
    std::ofstream(root_ / relative, std::ios::binary | std::ios::trunc) << content;
  }

 private:
  fs::path root_;
};

const char* const USB_ADAPTER =
    "/dev/ttyUSB0|/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0|ftdi_sio|usb|"
    "1027:24577|FTDI|FT232R USB UART|A50285BI";

TEST(PortList, AdaptersAndOnBoardUartWithoutPlaceholdersConsolesOrMissingNodes) {
  // Left out: ttyS1 (UART type 0: no hardware), tty0 (a virtual console), ttyUSB1 (no /dev node),
  // /dev/pts/0 (a pseudo-terminal). ttyACM0's product id is not hexadecimal and its manufacturer
  // is not UTF-8: both come back as the system gave them, or absent.
  EXPECT_EQ(shown(serial::listPortsUnder(TREE)),
            (std::vector<std::string>{
                "/dev/ttyACM0||cdc_acm|usb|9025:-|Acme \xff\xfe\x1b[31m GmbH||",
                "/dev/ttyS0||serial||-:-|||",
                USB_ADAPTER,
            }));
  EXPECT_TRUE(serial::listPortsUnder(TREE / "no-such-root").empty());
}

TEST(PortList, OddContentNeverStopsTheListing) {
  ScratchTree tree;
  const fs::path usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  tree.write(usb / "product", std::string(1 << 20, 'P'));  // a value far beyond a sysfs page
  fs::remove(tree.root() / usb / "serial");
  fs::remove(tree.root() / usb / "idProduct");
  tree.write(usb / "idVendor", "");
  // ttyS0's type becomes unreadable; ttyACM0's device link a loop.
  const fs::path uart = tree.root() / "sys/devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0";
  fs::remove(uart / "type");
  fs::create_directory(uart / "type");
  const fs::path acm = tree.root() / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";
  fs::remove(acm / "tty/ttyACM0/device");
  fs::create_symlink("device", acm / "tty/ttyACM0/device");
  // Two more names of the adapter, to show the order: ttyUSB2 before ttyUSB10.
  for (const char* name : {"ttyUSB10", "ttyUSB2"}) {
    fs::create_symlink(fs::read_symlink(tree.root() / "sys/class/tty/ttyUSB0"),
                       tree.root() / "sys/class/tty" / name);
    tree.write(fs::path("dev") / name, "");
  }

  const auto ports = serial::listPortsUnder(tree.root());
  std::vector<std::string> names;
  for (const auto& p : ports)
    names.push_back(p.device);
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB2",
                                             "/dev/ttyUSB10"}));
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].driver, "serial");
  EXPECT_TRUE(ports[1].usb);
  EXPECT_EQ(ports[1].vendorId, std::nullopt);
  EXPECT_EQ(ports[1].productId, std::nullopt);
  EXPECT_EQ(ports[1].product, std::string(4096, 'P'));
  EXPECT_EQ(ports[1].serialNumber, "");
}

TEST(PortList, HoldersFromProc) {
  EXPECT_EQ(serial::portHoldersUnder("/dev/ttyUSB0", TREE).size(), 1u);
  EXPECT_EQ(serial::portHoldersUnder("/dev/ttyUSB0", TREE).at(0).pid, 4242);
  EXPECT_EQ(serial::portHoldersUnder("/dev/ttyUSB0", TREE).at(0).program, "minicom");
  EXPECT_TRUE(serial::portHoldersUnder("/dev/ttyS0", TREE).empty());
  EXPECT_TRUE(serial::portHoldersUnder("/dev/ttyUSB0", TREE / "no-such-root").empty());
}

TEST(PortList, GroupOfARealFile) {
  const auto own = serial::portGroup((TREE / "dev/ttyS0").string());
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->name.empty());
  EXPECT_TRUE(own->processIsMember);
  EXPECT_EQ(serial::portGroup("/dev/zorva-no-such-port"), std::nullopt);
}

}  // namespace
