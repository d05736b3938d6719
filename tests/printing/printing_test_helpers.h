// Helpers shared by the printing suites.
#pragma once

#include <string>
#include <vector>

#include "bridge/command.h"
#include "core/json.h"
#include "printing/discovery.h"
#include "printing/printing_services.h"
#include "support/commands.h"

namespace vokar::testing {

// Runs one printing command as the dispatcher does, on start-up state of
// its own.
inline bridge::Reply call(bridge::Handler handler, const char* name, const core::Json& args) {
  CommandHarness<printing::PrintingServices> host;
  return host.call(handler, name, args);
}

// A discovery result as the page receives it, in list order.
inline std::string json_of(const std::vector<printing::DiscoveredPrinter>& printers) {
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& p : printers) list.push_back(discovered_printer_to_json(p));
  return core::write_json(list);
}

}  // namespace vokar::testing
