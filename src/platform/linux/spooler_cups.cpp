// The spooler on Linux: a RAW job through CUPS, so the receipt's bytes reach
// the queue's device unchanged (no filters run for the raw format).
// The server is the one the CUPS client library is configured for
// (CUPS_SERVER, client.conf, or the local default).
#include <cups/cups.h>

#include <algorithm>

#include "platform/spooler.h"

namespace vokar::platform {
namespace {

// cupsWriteRequestData takes a size_t but hands the data to the socket in
// pieces anyway; bounded pieces keep each call short.
constexpr std::size_t kPiece = 64 * 1024;
constexpr int kConnectTimeoutMs = 30'000;

SpoolOutcome send_job(http_t* http, const std::string& name, std::span<const uint8_t> bytes) {
  cups_dest_t* dest = cupsGetNamedDest(http, name.c_str(), nullptr);
  if (!dest) return SpoolOutcome::kNotFound;
  cupsFreeDests(1, dest);

  int job = cupsCreateJob(http, name.c_str(), "Receipt", 0, nullptr);
  if (job <= 0) return SpoolOutcome::kSendFailed;

  bool good = cupsStartDocument(http, name.c_str(), job, "Receipt", CUPS_FORMAT_RAW, 1) ==
              HTTP_STATUS_CONTINUE;
  for (std::size_t at = 0; good && at < bytes.size(); at += kPiece) {
    std::size_t n = std::min(kPiece, bytes.size() - at);
    good = cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data() + at), n) ==
           HTTP_STATUS_CONTINUE;
  }
  // The document is always finished once started, so the request is closed.
  bool finished = cupsFinishDocument(http, name.c_str()) == IPP_STATUS_OK;
  if (good && finished) return SpoolOutcome::kAccepted;
  // A half-sent job must not print a torn receipt later.
  cupsCancelJob2(http, name.c_str(), job, 0);
  return SpoolOutcome::kSendFailed;
}

}  // namespace

SpoolOutcome spool_raw_job(const std::string& name, std::span<const uint8_t> bytes) {
  // A connection of this call's own: the library's default one would stay
  // open in the worker thread after the job.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr);
  if (!http) return SpoolOutcome::kNotFound;  // no scheduler: no installed printer either
  SpoolOutcome outcome = send_job(http, name, bytes);
  httpClose(http);
  return outcome;
}

}  // namespace vokar::platform
