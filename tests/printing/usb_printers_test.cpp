/*
 * Checks how USB printers are identified, named and matched to a saved route. Ids and serial
 * numbers are read from Windows device paths, and maker, model and command set from the device id
 * reply; make_usb_printer combines these facts into a record with a key and a display name. The
 * last test uses hand-built records to pin down which device choose_usb_device picks when path,
 * ids and serial number disagree.
 */
#include "printing/usb_printers.h"

#include <gtest/gtest.h>

namespace vokar::printing {
namespace {

constexpr const char* kPathWithSerial =
    R"(\\?\USB#VID_04B8&PID_0E28#A1B2C3#{28d78fad-5a12-11d1-ae5b-0000f803a8c2})";
// The third part holds "&", which marks an instance id rather than a serial number, so the key
// made from this path has no serial part.
constexpr const char* kPathWindowsInstance =
    R"(\\?\usb#vid_04b8&pid_0e28#5&1a2b3c4d&0&2#{28d78fad-5a12-11d1-ae5b-0000f803a8c2})";
constexpr const char* kPathNoIds = R"(\\?\usbprint#printer#7&abc&0&usb001#{28d78fad})";

// Builds a device id reply: a two-byte length, high byte first, then the text. Passing a length
// lets a test make the header disagree with the text.
std::vector<uint8_t> reply(std::string_view id, std::optional<uint16_t> length = std::nullopt) {
  // The length counts its own two bytes: "MFG:A;" has 6 characters, so the header is 00 08.
  uint16_t len = length.value_or(static_cast<uint16_t>(id.size() + 2));
  // Sized once: GCC 12 at -O2 misreads an insert after a two-byte start as
  // out of bounds (-Warray-bounds).
  std::vector<uint8_t> out(id.size() + 2);
  out[0] = static_cast<uint8_t>(len >> 8);
  out[1] = static_cast<uint8_t>(len & 0xFF);
  std::copy(id.begin(), id.end(), out.begin() + 2);
  return out;
}

TEST(UsbPath, IdsAndSerialNumber) {
  struct Case {
    const char* path;
    std::optional<uint16_t> vid, pid;
    std::optional<std::string> serial;
  };
  // An id needs four hex digits: "04B" and "04bG" give nothing, while "0e28x" still reads as
  // 0x0e28 = 3624. An id of 0000 is a real 0, not a missing one. The serial number is trimmed, and
  // a blank one counts as none.
  const Case cases[] = {
      {kPathWithSerial, 1208, 3624, "A1B2C3"},
      {kPathWindowsInstance, 1208, 3624, std::nullopt},
      {kPathNoIds, std::nullopt, std::nullopt, std::nullopt},
      {R"(\\?\usb#vid_04B&pid_0e2)", std::nullopt, std::nullopt, std::nullopt},
      {R"(\\?\usb#vid_04bG&pid_0e28x#  #x)", std::nullopt, 3624, std::nullopt},
      {R"(\\?\usb#vid_ffff&pid_0000# Ser 9 #)", 65535, 0, "Ser 9"},
      {"/dev/usb/lp0", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usb_id_from_path(c.path, "vid_"), c.vid) << c.path;
    EXPECT_EQ(usb_id_from_path(c.path, "pid_"), c.pid) << c.path;
    EXPECT_EQ(usb_serial_from_path(c.path), c.serial) << c.path;
  }
}

TEST(UsbDeviceId, ReplyLengthAndKeys) {
  EXPECT_EQ(device_id_from_reply(reply("MFG:A;")), "MFG:A;");
  // A length larger than what came back is ignored; a smaller one cuts.
  EXPECT_EQ(device_id_from_reply(reply("MFG:A;", 500)), "MFG:A;");
  // 8 minus the two header bytes leaves 6 characters, so "MDL:B;" is cut off.
  EXPECT_EQ(device_id_from_reply(reply("MFG:A;MDL:B;", 8)), "MFG:A;");
  // A length of 2 would leave no text, so it is ignored as well.
  EXPECT_EQ(device_id_from_reply(reply("MFG:A;", 2)), "MFG:A;");
  EXPECT_EQ(device_id_from_reply(std::vector<uint8_t>{0, 2}), std::nullopt);
  // 0xFF is not valid UTF-8 and becomes the replacement character U+FFFD, which keeps the text fit
  // for JSON.
  EXPECT_EQ(device_id_from_reply(reply("M\xff")), "M\xef\xbf\xbd");

  auto f = parse_device_id("MFG:MAKER;CMD:ESCPOS;MDL:R80;");
  EXPECT_EQ(f.manufacturer, "MAKER");
  EXPECT_EQ(f.command_set, "ESCPOS");
  EXPECT_EQ(f.model, "R80");
  // The explicit size of 86 is needed because the text holds NULs, where a plain literal would
  // end; change it along with the text. Keys match in either case with spaces trimmed, and the
  // first value that is not blank wins: MODEL is blank here, so Mdl supplies "R 80".
  auto g =
      parse_device_id(std::string(" mfg : MAKER ;MANUFACTURER:Other;MODEL: \0\0 ;Mdl: R 80\0 ;"
                                  "COMMAND SET:ESC/POS;junk;CMD:X",
                                  86));
  EXPECT_EQ(g.manufacturer, "MAKER");
  EXPECT_EQ(g.model, "R 80");
  EXPECT_EQ(g.command_set, "ESC/POS");
}

TEST(UsbPrinterRecord, NamesAndKeys) {
  struct Case {
    std::string path;
    std::optional<std::string> device_id;
    std::optional<std::string> description;
    const char* key;
    const char* name;
  };
  // The name is maker plus model, without repeating a maker the model already starts with ("Maker
  // R80"). The bus description stands in for a missing model, then the word "printer"; with no
  // maker or description the ids are used. Without ids the key falls back to the whole path.
  const Case cases[] = {
      {kPathWithSerial, "MFG:MAKER;CMD:ESCPOS;MDL:R80;", std::nullopt, "usb:04b8:0e28:A1B2C3",
       "MAKER R80"},
      {kPathWindowsInstance, "MFG:MAKER;MDL:Maker R80;", std::nullopt, "usb:04b8:0e28",
       "Maker R80"},
      {kPathWindowsInstance, "MFG:MAKER;", "Bus Name", "usb:04b8:0e28", "MAKER Bus Name"},
      {kPathWindowsInstance, "MFG: MAKER ;", std::nullopt, "usb:04b8:0e28", "MAKER printer"},
      {kPathWindowsInstance, std::nullopt, "  TM-T20  ", "usb:04b8:0e28", "TM-T20"},
      {kPathWindowsInstance, std::nullopt, "  ", "usb:04b8:0e28", "USB printer 04b8:0e28"},
      {kPathNoIds, std::nullopt, std::nullopt,
       R"(usb:\\?\usbprint#printer#7&abc&0&usb001#{28d78fad})", "USB printer"},
  };
  for (const Case& c : cases) {
    platform::UsbDeviceFacts facts;
    facts.path = c.path;
    if (c.device_id) facts.device_id_reply = reply(*c.device_id);
    facts.description = c.description;
    UsbPrinter p = make_usb_printer(facts);
    EXPECT_EQ(p.key, c.key) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
  }

  platform::UsbDeviceFacts facts;
  facts.path = kPathWithSerial;
  facts.device_id_reply = reply("MFG:MAKER;CMD:ESCPOS;MDL:R80;");
  // The ids are decimal numbers here (1208) but hex in the key (04b8).
  EXPECT_EQ(core::write_json(usb_printer_to_json(make_usb_printer(facts))),
            R"({"key":"usb:04b8:0e28:A1B2C3","name":"MAKER R80","manufacturer":"MAKER",)"
            R"("model":"R80","vid":1208,"pid":3624,"serial":"A1B2C3","path":"\\\\?\\USB#VID_04B8&)"
            R"(PID_0E28#A1B2C3#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}","command_set":"ESCPOS"})");

  // Linux knows the ids from sysfs rather than the path.
  platform::UsbDeviceFacts lp;
  lp.path = "/dev/usb/lp0";
  lp.vid = 0x0519;
  lp.pid = 0x0001;
  // A blank serial number must not add an empty part to the key.
  lp.serial = " ";
  EXPECT_EQ(make_usb_printer(lp).key, "usb:0519:0001");
}

TEST(UsbMatching, ChoosesTheDeviceARouteMeans) {
  auto device = [](std::string path, std::optional<uint16_t> vid, std::optional<uint16_t> pid,
                   std::optional<std::string> serial) {
    UsbPrinter p;
    p.path = std::move(path);
    p.vid = vid;
    p.pid = pid;
    p.serial = std::move(serial);
    return p;
  };
  // The order matters: the device without ids comes first, so it wins whenever the route's path
  // does not settle the choice.
  const std::vector<UsbPrinter> devices = {
      device(kPathNoIds, std::nullopt, std::nullopt, std::nullopt),
      device("P-A", 1208, 3624, "A"),
      device("P-B", 1208, 3624, "B"),
      device("P-C", 1208, 9999, std::nullopt),
  };
  struct Case {
    Usb route;
    const char* chosen;  // path, or nullptr for none
  };
  // A path match is preferred only if the device also passes the id and serial tests: "P-A" with
  // serial "B" is rejected, and the id search then takes the first fit. A route without ids has no
  // such fallback, and its path must match exactly, including case.
  const Case cases[] = {
      // A device without ids passes the id tests: the first one listed wins.
      {Usb{1208, 3624, std::nullopt, std::nullopt}, kPathNoIds},
      {Usb{1208, 3624, "P-B", std::nullopt}, "P-B"},
      {Usb{1208, 3624, "P-gone", std::nullopt}, kPathNoIds},
      {Usb{1208, 3624, "P-A", "B"}, kPathNoIds},
      {Usb{std::nullopt, std::nullopt, "P-C", std::nullopt}, "P-C"},
      {Usb{std::nullopt, std::nullopt, "p-c", std::nullopt}, nullptr},
      {Usb{std::nullopt, std::nullopt, "P-gone", std::nullopt}, nullptr},
      {Usb{std::nullopt, std::nullopt, "P-A", "B"}, nullptr},
  };
  for (const Case& c : cases) {
    const UsbPrinter* d = choose_usb_device(devices, c.route);
    if (!c.chosen)
      EXPECT_EQ(d, nullptr);
    else
      EXPECT_EQ(d ? d->path : "none", c.chosen);
  }
  // Without the device that lacks ids, the serial number and ids decide. P-C has no serial number,
  // so asking for "X" does not rule it out.
  std::vector<UsbPrinter> with_ids(devices.begin() + 1, devices.end());
  EXPECT_EQ(choose_usb_device(with_ids, Usb{1208, 3624, std::nullopt, "B"})->path, "P-B");
  EXPECT_EQ(choose_usb_device(with_ids, Usb{1208, 1, std::nullopt, std::nullopt}), nullptr);
  EXPECT_EQ(choose_usb_device(with_ids, Usb{std::nullopt, 9999, std::nullopt, "X"})->path, "P-C");
}

}  // namespace
}  // namespace vokar::printing
