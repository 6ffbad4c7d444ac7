// The list_ports line and the hints after "Unable to open serial: ...", from given facts.

#include "cli/port_hints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_dir.h"

namespace {

using cli::PortFacts;
using serial::PortInfo;
using Lines = std::vector<std::string>;

// An adapter with all the fields set that describePort prints, so that its line shows every part;
// tests change a copy to take parts away.
PortInfo usbAdapter() {
  PortInfo p;
  p.device = "/dev/ttyUSB0";
  p.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  p.driver = "ftdi_sio";
  p.usb = true;
  p.vendorId = 0x0403;
  p.productId = 0x6001;
  p.manufacturer = "FTDI";
  p.product = "FT232R USB UART";
  p.serialNumber = "A50285BI";
  return p;
}

// No USB data, texts or by-id link are set here, so the line must end after the driver.
PortInfo uart() {
  PortInfo p;
  p.device = "/dev/ttyS0";
  p.driver = "serial";
  return p;
}

TEST(DescribePort, OneLinePerPortWhateverTheSystemSays) {
  PortInfo odd = usbAdapter();
  odd.vendorId.reset();
  // The escape \xbc ends before the l, which is no hex digit; a letter from a to f there would be
  // read as part of it.
  odd.manufacturer = "M\xc3\xbcller \"GmbH\"\\";    // UTF-8 stays, quotes are escaped
  odd.product = "bad \xff\xfe\x1b[2J\r\n\xc2\x85";  // ill-formed, terminal control, C1 control
  // This is 36 bytes over the limit of 64, so 64 letters and the dots remain, with the closing
  // quote after the dots.
  odd.serialNumber = std::string(100, 'S');
  // The driver is printed unquoted, so its space has to turn into \x20, while the spaces in the
  // quoted product stay.
  odd.driver = "dri ver";
  odd.byId.clear();
  const struct {
    PortInfo port;
    std::string line;
  } cases[] = {
      {usbAdapter(),
       "/dev/ttyUSB0 driver=ftdi_sio usb=0403:6001 manufacturer=\"FTDI\" "
       "product=\"FT232R USB UART\" serial=\"A50285BI\" "
       "by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
      {uart(), "/dev/ttyS0 driver=serial"},
      {odd,
       "/dev/ttyUSB0 driver=dri\\x20ver usb=????:6001 manufacturer=\"M\xc3\xbcller "
       "\\\"GmbH\\\"\\\\\" "
       "product=\"bad \\xff\\xfe\\x1b[2J\\x0d\\x0a\\xc2\\x85\" serial=\"" +
           std::string(64, 'S') + "...\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::describePort(c.port), c.line);
  }
}

TEST(OpenFailureHints, ByKindOfFailure) {
  // The base of the other facts: only the example name is set, so it also serves as it stands for
  // no port found, no group known and no holder known.
  PortFacts none;
  none.nameExample = "/dev/ttyUSB0";
  PortFacts two = none;
  two.ports = {uart(), usbAdapter()};
  PortFacts outsider = none;
  // After the group name come three flags, as deniedHints reads them: the process is a member, the
  // user is listed as a member, the group is the superuser's. The mode and the owner follow.
  outsider.group = serial::PortGroup{"dialout", false, false, false, 0660u, "root"};
  PortFacts newMember = none;
  newMember.group = serial::PortGroup{"dialout", false, true, false, 0660u, "root"};
  PortFacts member = none;
  member.group = serial::PortGroup{"dialout", true, true, false, 0660u, "root"};
  PortFacts ownerOnly = none;  // a pseudo-terminal of another user: crw--w----
  // Mode 0620 lets the group write but not read, so membership would not open the port and the
  // owner is named instead.
  ownerOnly.group = serial::PortGroup{"tty", false, false, false, 0620u, "pilot"};
  PortFacts rootGroup = none;  // a node a rule forgot: crw-rw---- root root
  // Here the mode would let the group in; the superuser flag alone leads to the owner's hint.
  rootGroup.group = serial::PortGroup{"root", false, false, true, 0660u, "root"};
  rootGroup.usbNodePrefix = "ttyUSB";
  PortFacts rootGroupAcm = rootGroup;
  rootGroupAcm.usbNodePrefix = "ttyACM";
  PortFacts rootGroupUart = rootGroup;  // an on-board port: no rule for adapters
  rootGroupUart.usbNodePrefix = "";
  PortFacts held = none;
  // The second program has no name, so it must appear as ? with its pid still given.
  held.holders = {{4242, "minicom"}, {4300, ""}};
  const auto enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  const auto eacces = std::make_error_code(std::errc::permission_denied);
  const auto ebusy = std::make_error_code(std::errc::device_or_resource_busy);

  // openFailureHints works from the facts in each row alone, so the names need not exist on the
  // computer that runs the test. Empty hint lists are expectations too: an unknown group, an I/O
  // error and no error at all give no line.
  const struct {
    const char* name;
    std::error_code error;
    PortFacts facts;
    Lines hints;
  } cases[] = {
      {"COM1",
       enoent,
       none,
       {"COM1 is a Windows port name; ports here are named like /dev/ttyUSB0",
        "No serial port found"}},
      {"ttyUSB0",
       enoent,
       two,
       {"Did you mean --port /dev/ttyUSB0?", "Serial ports found:", "  /dev/ttyS0 driver=serial",
        "  " + cli::describePort(usbAdapter())}},
      {"/dev/ttyUSB3",
       std::make_error_code(std::errc::no_such_device_or_address),
       none,
       {"No serial port found"}},
      {"/dev/ttyUSB0",
       eacces,
       outsider,
       {"/dev/ttyUSB0 belongs to group dialout, which you are not in",
        "Add yourself with: sudo usermod -aG dialout $USER, then log out and in again"}},
      {"/dev/ttyUSB0",
       eacces,
       newMember,
       {"/dev/ttyUSB0 belongs to group dialout; you were added to it after logging in: log out "
        "and in again"}},
      {"/dev/ttyUSB0",
       eacces,
       member,
       {"/dev/ttyUSB0 belongs to group dialout, which you are in; its permissions may not let the "
        "group open it (see: ls -l /dev/ttyUSB0)"}},
      {"/dev/ttyUSB0", eacces, none, {}},
      {"/dev/pts/3",
       eacces,
       ownerOnly,
       {"/dev/pts/3 can be opened only by its owner, pilot (mode 0620, group tty)",
        "Run the tool as pilot"}},
      {"/dev/ttyUSB0",
       eacces,
       rootGroup,
       {"/dev/ttyUSB0 can be opened only by its owner, root (mode 0660, group root)",
        "Run the tool as root, or let a udev rule give the port to group dialout, e.g. "
        "/etc/udev/rules.d/50-serial.rules: KERNEL==\"ttyUSB[0-9]*\", GROUP=\"dialout\", "
        "MODE=\"0660\", then plug the adapter in again and join dialout"}},
      {"/dev/serial/by-id/usb-Arduino-if00",
       eacces,
       rootGroupAcm,
       {"/dev/serial/by-id/usb-Arduino-if00 can be opened only by its owner, root (mode 0660, "
        "group root)",
        "Run the tool as root, or let a udev rule give the port to group dialout, e.g. "
        "/etc/udev/rules.d/50-serial.rules: KERNEL==\"ttyACM[0-9]*\", GROUP=\"dialout\", "
        "MODE=\"0660\", then plug the adapter in again and join dialout"}},
      {"/dev/ttyS0",
       eacces,
       rootGroupUart,
       {"/dev/ttyS0 can be opened only by its owner, root (mode 0660, group root)",
        "Run the tool as root"}},
      // A file, a directory or a device that is no terminal: not a port at all.
      {"/etc/hostname",
       std::make_error_code(std::errc::inappropriate_io_control_operation),
       two,
       {"/etc/hostname is not a serial port", "Serial ports found:", "  /dev/ttyS0 driver=serial",
        "  " + cli::describePort(usbAdapter())}},
      {"/tmp",
       std::make_error_code(std::errc::is_a_directory),
       none,
       {"/tmp is not a serial port", "No serial port found"}},
      {"/dev/ttyUSB0",
       ebusy,
       held,
       {"Another program holds /dev/ttyUSB0: minicom (pid 4242), ? (pid 4300); close it and try "
        "again"}},
      {"/dev/ttyUSB0",
       ebusy,
       none,
       {"Another program holds /dev/ttyUSB0; it runs as another user, or the system does not "
        "tell which"}},
      {"/dev/ttyUSB0", std::make_error_code(std::errc::io_error), two, {}},
      {"/dev/ttyUSB0", std::error_code(), two, {}},
  };
  for (const auto& c : cases) {
    // Compares the whole list, so an extra, missing or reordered line fails; the error text helps
    // to find the row, since several share a name.
    EXPECT_EQ(cli::openFailureHints(c.name, c.error, c.facts), c.hints)
        << c.name << " " << c.error.message();
  }
}

// Whether a port refused to its user is a USB adapter's node, as a udev rule names it, is read
// from the node the name leads to: a by-id link leads to ttyUSBn or ttyACMn.
TEST(OpenFailureHints, AUsbAdapterIsKnownByTheNodeItsNameLeadsTo) {
  const testsupport::TestDir dir("port-hints");
  const auto eacces = std::make_error_code(std::errc::permission_denied);
  // Plain files can stand for device nodes, because the prefix is taken from the file name alone.
  // Each temporary stream closes at the end of its statement, so the files exist before they are
  // looked up.
  for (const char* node : {"ttyUSB7", "ttyACM2", "ttyS1"})
    std::ofstream(dir / node).put('x');
  // The overload with an error code does not throw, so a system that refuses links skips the test
  // instead of failing it.
  std::error_code linked;
  std::filesystem::create_symlink(dir / "ttyACM2", dir / "usb-Arduino-if00", linked);
  if (linked) GTEST_SKIP() << "no symbolic link here: " << linked.message();
  // The link's own name starts with neither prefix, so ttyACM can come only from following it;
  // ttyS1 matches neither and must leave the prefix empty.
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {{"ttyUSB7", "ttyUSB"}, {"usb-Arduino-if00", "ttyACM"}, {"ttyS1", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(cli::gatherPortFacts((dir / c.name).string(), eacces).usbNodePrefix, c.prefix)
        << c.name;
  }
}

}  // namespace
