// The serial port list on Windows: the present devices of the setup classes
// "Ports" and "Modem" whose device node reports no problem, by their
// "PortName" registry value (parallel ports "LPT…" left out), then every port
// named under HARDWARE\DEVICEMAP\SERIALCOMM that was not found that way
// (virtual ports of drivers without a device node).
//
// The bus comes from the device instance id's enumerator ("USB\…",
// "FTDIBUS\…", "BTHENUM\…", "PCI\…"); a USB adapter's ids and serial number
// from the instance id, its manufacturer and product from the device's
// registry properties.

// clang-format off
#include "platform/serial_port.h"
#include "platform/windows/device_names.h"
#include "platform/windows/win_text.h"
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devguid.h>
// clang-format on

#include <algorithm>
#include <cwctype>

namespace vokar::platform {
namespace {

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

std::optional<std::string> registry_property(HDEVINFO set, SP_DEVINFO_DATA& device,
                                             DWORD property) {
  wchar_t buffer[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - sizeof(wchar_t), nullptr) ||
      type != REG_SZ || buffer[0] == L'\0')
    return std::nullopt;
  return win::to_utf8(buffer);
}

std::optional<std::wstring> port_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return std::nullopt;
  wchar_t buffer[256] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  DWORD type = 0;
  LSTATUS rc =
      RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ || buffer[0] == L'\0') return std::nullopt;
  return std::wstring(buffer);
}

// The four hexadecimal digits after `tag` ("VID_", "PID_") in an upper-case id.
std::optional<uint16_t> id_after(const std::wstring& id, const wchar_t* tag) {
  auto at = id.find(tag);
  if (at == std::wstring::npos || at + 8 > id.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at + 4; i < at + 8; ++i) {
    wchar_t c = id[i];
    unsigned digit = 0;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<unsigned>(c - L'0');
    else if (c >= L'A' && c <= L'F')
      digit = static_cast<unsigned>(c - L'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<uint16_t>(value);
}

void describe(HDEVINFO set, SP_DEVINFO_DATA& device, SerialPortInfo& info) {
  // An id of MAX_DEVICE_ID_LEN characters comes without its NUL unless the
  // buffer has room for one more.
  wchar_t id_buffer[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(device.DevInst, id_buffer, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) return;
  const std::wstring original = win::bounded_text(id_buffer, MAX_DEVICE_ID_LEN + 1);
  const std::wstring id = upper(original);
  if (id.starts_with(L"USB\\") || id.starts_with(L"FTDIBUS\\") || id.starts_with(L"USBSER")) {
    info.kind = SerialPortInfo::Kind::kUsb;
    info.vid = id_after(id, L"VID_");
    info.pid = id_after(id, L"PID_");
    // "USB\VID_0403&PID_6001\A50285BI": the last piece is the serial number
    // unless Windows made it up (it then contains "&"); FTDI's bus driver
    // joins the pieces with "+".
    std::wstring tail;
    if (id.starts_with(L"USB\\")) {
      tail = original.substr(original.rfind(L'\\') + 1);
    } else if (id.starts_with(L"FTDIBUS\\")) {
      auto plus = original.rfind(L'+');
      auto slash = original.rfind(L'\\');
      if (plus != std::wstring::npos && slash != std::wstring::npos && plus < slash)
        tail = original.substr(plus + 1, slash - plus - 1);
    }
    if (!tail.empty() && tail.find(L'&') == std::wstring::npos)
      info.serial_number = win::to_utf8(tail);
    info.manufacturer = registry_property(set, device, SPDRP_MFG);
    info.product = registry_property(set, device, SPDRP_DEVICEDESC);
  } else if (id.starts_with(L"BTHENUM\\") || id.starts_with(L"BTHMODEM\\")) {
    info.kind = SerialPortInfo::Kind::kBluetooth;
  } else if (id.starts_with(L"PCI\\")) {
    info.kind = SerialPortInfo::Kind::kPci;
  }
}

void add_class(const GUID& guid, std::vector<SerialPortInfo>& out) {
  HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS || problem != 0)
      continue;
    auto name = port_name(set, device);
    if (!name || upper(*name).starts_with(L"LPT")) continue;
    SerialPortInfo info;
    info.name = win::to_utf8(*name);
    describe(set, device, info);
    out.push_back(std::move(info));
  }
  SetupDiDestroyDeviceInfoList(set);
}

// The names under HARDWARE\DEVICEMAP\SERIALCOMM (values: device → "COM3").
std::vector<std::string> serialcomm_names() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    wchar_t value_name[256] = {};
    DWORD value_name_size = 255;
    wchar_t data[256] = {};
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    LSTATUS rc = RegEnumValueW(key, i, value_name, &value_name_size, nullptr, &type,
                               reinterpret_cast<BYTE*>(data), &data_size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    if (type == REG_SZ && data[0] != L'\0') names.push_back(win::to_utf8(data));
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

Expected<std::vector<SerialPortInfo>> enumerate_serial_ports() {
  std::vector<SerialPortInfo> out;
  add_class(GUID_DEVCLASS_PORTS, out);
  add_class(GUID_DEVCLASS_MODEM, out);
  for (auto& name : serialcomm_names()) {
    bool known = std::any_of(out.begin(), out.end(),
                             [&](const SerialPortInfo& p) { return p.name == name; });
    if (known) continue;
    SerialPortInfo info;
    info.name = std::move(name);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vokar::platform
