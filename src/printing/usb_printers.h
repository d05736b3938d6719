// USB printers: the records list_usb_printers returns, their keys and
// display names, the IEEE 1284 device ID, and the rule that picks the device
// a USB target means.
//
// All pure: the enumeration itself is a platform facility
// (platform/usb_printers.h) and hands its raw facts to make_usb_printer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/usb_printers.h"
#include "printing/printer_target.h"

namespace vokar::printing {

struct UsbPrinter {
  std::string key;
  std::string name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<uint16_t> vid;
  std::optional<uint16_t> pid;
  std::optional<std::string> serial;
  std::string path;
  std::optional<std::string> command_set;

  friend bool operator==(const UsbPrinter&, const UsbPrinter&) = default;
};

// The four hexadecimal digits after the first `tag` ("vid_" or "pid_") of
// the path, compared without regard to case.
std::optional<uint16_t> usb_id_from_path(std::string_view path, std::string_view tag);

// The third "#"-piece of a Windows device path, unless Windows made it up
// itself (it then contains "&").
std::optional<std::string> usb_serial_from_path(std::string_view path);

// The device ID text inside a 1284 device-ID reply: a two-byte big-endian
// length that counts itself, then the ID. A length that does not fit the
// bytes returned is ignored.
std::optional<std::string> device_id_from_reply(std::span<const uint8_t> reply);

struct DeviceIdFields {
  std::optional<std::string> manufacturer;  // MFG / MANUFACTURER
  std::optional<std::string> model;         // MDL / MODEL
  std::optional<std::string> command_set;   // CMD / COMMAND SET
};
DeviceIdFields parse_device_id(std::string_view device_id);

std::string usb_display_name(const std::optional<std::string>& manufacturer,
                             const std::optional<std::string>& model, std::optional<uint16_t> vid,
                             std::optional<uint16_t> pid);

std::string usb_key(std::optional<uint16_t> vid, std::optional<uint16_t> pid,
                    const std::optional<std::string>& serial, std::string_view path);

UsbPrinter make_usb_printer(const platform::UsbDeviceFacts& facts);

bool usb_matches(const UsbPrinter& device, const Usb& route);

// The device a route means: the one at the route's path when that one
// matches, otherwise the first that matches; nullptr when none does.
const UsbPrinter* choose_usb_device(const std::vector<UsbPrinter>& devices, const Usb& route);

core::OrderedJson usb_printer_to_json(const UsbPrinter& printer);

// "04b8:0e28" style hexadecimal id pair.
std::string hex4(uint16_t id);

}  // namespace vokar::printing
