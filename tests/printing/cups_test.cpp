// The spooler transport through a private CUPS scheduler. These cases run
// only under cups_test.sh, which starts the scheduler, creates the raw queue
// and says so in the environment; elsewhere they are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/base64.h"
#include "printing/port_commands.h"
#include "printing/print_commands.h"
#include "printing/printing_services.h"
#include "printing/transports.h"
#include "support/commands.h"
#include "tools/fake_printer.h"

namespace vokar::printing {
namespace {

using namespace std::chrono_literals;

class Cups : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* queue = std::getenv("VOKAR_CUPS_PRINTER");
    const char* port = std::getenv("VOKAR_CUPS_DEVICE_PORT");
    if (!queue || !port || !std::getenv("CUPS_SERVER"))
      GTEST_SKIP() << "needs the private CUPS scheduler of cups_test.sh";
    queue_ = queue;
    port_ = static_cast<uint16_t>(std::atoi(port));
  }
  std::string queue_;
  uint16_t port_ = 0;
};

TEST_F(Cups, RawJobReachesTheDeviceUnchanged) {
  testing::FakePrinter::Options options;
  options.port = port_;
  testing::FakePrinter printer(options);
  std::vector<uint8_t> bytes(300'000);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(rng());

  testing::CommandHarness<PrintingServices> host;
  core::Json args = {{"target", {{"kind", "os"}, {"name", " " + queue_ + " "}}},
                     {"data_b64", core::base64_encode(bytes)}};
  EXPECT_EQ(host.call(print_raw, "print_raw", args), bridge::ok_null());
  // The scheduler hands the job to its socket backend on its own time.
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 60s));
  EXPECT_TRUE(printer.received() == bytes);
}

TEST_F(Cups, UnknownQueueIsNotFound) {
  EXPECT_EQ(send_spooler(Spooler{"Kitchen58"}, std::vector<uint8_t>{1, 2, 3}).error(),
            "The printer \"Kitchen58\" was not found on this computer — pick another printer in "
            "printer settings.");
}

TEST_F(Cups, PrintersListShowsBothQueuesWithDefaultAndPaper) {
  testing::CommandHarness<PrintingServices> host;
  auto reply = host.call(printers_list, "printers_list");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The queues' device URIs are socket://, their media say the roll width.
  EXPECT_EQ(reply.json,
            R"([{"name":"Bar58","is_default":false,"connection":"network",)"
            R"("driver":"Local Raw Printer","paper_mm":58,"paper_name":"oe_58mm-roll_58x3276mm"},)"
            R"({"name":"Receipt80","is_default":true,"connection":"network",)"
            R"("driver":"Local Raw Printer","paper_mm":80,"paper_name":"oe_80mm-roll_80x297mm"}])");
}

}  // namespace
}  // namespace vokar::printing
