// The spooler on Linux: a RAW job through CUPS, so the receipt's bytes reach
// the queue's device unchanged (no filters run for the raw format).
// The server is the one the CUPS client library is configured for
// (CUPS_SERVER, client.conf, or the local default).
#include <cups/cups.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/spooler.h"

namespace vokar::platform {
namespace {

// cupsWriteRequestData takes a size_t but hands the data to the socket in
// pieces anyway; bounded pieces keep each call short.
constexpr std::size_t kPiece = 64 * 1024;
constexpr int kConnectTimeoutMs = 30'000;

// Successful IPP statuses run up to "successful-ok-conflicting-attributes";
// a scheduler that ignored or replaced an attribute still took the job.
bool ipp_ok(ipp_status_t status) {
  return status >= IPP_STATUS_OK && status <= IPP_STATUS_OK_CONFLICTING;
}

// A queue as the scheduler names it.
struct Queue {
  std::string uri;       // "ipp://localhost/printers/NAME"
  std::string resource;  // "/printers/NAME", where its requests are posted
};

// nullopt when the name cannot be put into a URI.
std::optional<Queue> queue_named(const std::string& name) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK)
    return std::nullopt;
  char scheme[32], user[256], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof scheme, user, sizeof user, host,
                      sizeof host, &port, resource, sizeof resource) != HTTP_URI_STATUS_OK)
    return std::nullopt;
  return Queue{uri, resource};
}

ipp_t* queue_request(ipp_op_t operation, const Queue& queue) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue.uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

// Whether the scheduler has the queue. The queue and the job are asked of
// the scheduler alone: the library's destination lookup (also inside
// cupsCreateJob) goes on to browse the network with multicast DNS for a
// name the scheduler does not know.
bool scheduler_has_queue(http_t* http, const Queue& queue) {
  ipp_t* request = queue_request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  ipp_t* response = cupsDoRequest(http, request, queue.resource.c_str());
  bool found = response && ipp_ok(cupsLastError());
  ippDelete(response);
  return found;
}

// A new job on the queue; 0 when the scheduler refused it.
int create_job(http_t* http, const Queue& queue) {
  ipp_t* request = queue_request(IPP_OP_CREATE_JOB, queue);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Receipt");
  ipp_t* response = cupsDoRequest(http, request, queue.resource.c_str());
  int job = 0;
  if (response && ipp_ok(cupsLastError())) {
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
      job = ippGetInteger(id, 0);
  }
  ippDelete(response);
  return job;
}

SpoolOutcome send_job(http_t* http, const std::string& name, std::span<const uint8_t> bytes) {
  auto queue = queue_named(name);
  if (!queue || !scheduler_has_queue(http, *queue)) return SpoolOutcome::kNotFound;

  int job = create_job(http, *queue);
  if (job <= 0) return SpoolOutcome::kSendFailed;

  bool good = cupsStartDocument(http, name.c_str(), job, "Receipt", CUPS_FORMAT_RAW, 1) ==
              HTTP_STATUS_CONTINUE;
  for (std::size_t at = 0; good && at < bytes.size(); at += kPiece) {
    std::size_t n = std::min(kPiece, bytes.size() - at);
    good = cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data() + at), n) ==
           HTTP_STATUS_CONTINUE;
  }
  // The document is always finished once started, so the request is closed.
  bool finished = ipp_ok(cupsFinishDocument(http, name.c_str()));
  if (good && finished) return SpoolOutcome::kAccepted;
  // A half-sent job must not print a torn receipt later.
  cupsCancelJob2(http, name.c_str(), job, 0);
  return SpoolOutcome::kSendFailed;
}

const char* text_of(ipp_attribute_t* a) {
  const char* t = a ? ippGetString(a, 0, nullptr) : nullptr;
  return t ? t : "";
}

// The width of a media name ("oe_80mm-roll_80x297mm", "na_letter_8.5x11in")
// in tenths of a millimetre, as CUPS' table of PWG sizes knows it.
std::optional<uint32_t> media_width_tenths_mm(const std::string& media) {
  if (media.empty()) return std::nullopt;
  pwg_media_t* size = pwgMediaForPWG(media.c_str());
  if (!size) size = pwgMediaForLegacy(media.c_str());
  if (!size) size = pwgMediaForPPD(media.c_str());
  if (!size || size->width <= 0) return std::nullopt;
  return static_cast<uint32_t>((size->width + 5) / 10);  // hundredths → tenths
}

}  // namespace

Expected<SpoolerListing> list_spooler_printers() {
  SpoolerListing listing;
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr);
  if (!http) return listing;  // no scheduler: nothing installed

  // Asked of the scheduler directly: the library's destination list would
  // also browse the network for printers, which this listing must not do.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kAttributes[] = {"printer-name", "device-uri", "printer-make-and-model",
                                            "media-default"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ipp_t* response = cupsDoRequest(http, request, "/");
  if (!response || !ipp_ok(cupsLastError())) {
    // "No printers" is an answer, not a failure.
    bool none = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    std::string error = cupsLastErrorString() ? cupsLastErrorString() : "CUPS request failed";
    ippDelete(response);
    httpClose(http);
    if (none) return listing;
    return unexpected(std::move(error));
  }

  SpoolerPrinterDetails current;
  bool in_printer = false;
  auto finish = [&] {
    if (in_printer && !current.name.empty()) {
      listing.names.push_back(current.name);
      listing.details.push_back(current);
    }
    current = {};
    in_printer = false;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (!name) {  // a separator between two printers' groups
      finish();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
    in_printer = true;
    if (std::strcmp(name, "printer-name") == 0) {
      current.name = text_of(a);
    } else if (std::strcmp(name, "device-uri") == 0) {
      current.port = text_of(a);
    } else if (std::strcmp(name, "printer-make-and-model") == 0) {
      current.driver = text_of(a);
    } else if (std::strcmp(name, "media-default") == 0) {
      current.paper_name = text_of(a);
      current.paper_width_tenths_mm = media_width_tenths_mm(current.paper_name);
    }
  }
  finish();
  ippDelete(response);

  if (const char* default_name = cupsGetDefault2(http)) listing.default_name = default_name;
  httpClose(http);
  return listing;
}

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
