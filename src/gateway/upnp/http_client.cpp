/*
 * Performs HTTP requests on libcurl, one at a time on a client's reused easy handle or several
 * together on a batch's multi handle. Both paths go through Exchange, which copies the request's
 * inputs, configures the handle and turns libcurl's result into a reply or a TransportFailure. The
 * handle keeps pointers into the Exchange, so that object must stay at its address until the
 * transfer is over. A batch's transfers advance only while Await runs.
 */
#include "gateway/upnp/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "gateway/upnp/upnp_errors.h"

namespace portwright {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_NOTHING); });
}

// Headers and body are counted separately, each against max_body. The too_large flag tells Outcome
// that a callback ended the transfer on purpose, which libcurl itself reports only as a write
// error.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  std::size_t header_bytes = 0;
  bool too_large = false;
};

// The check comes before the append, so the body never outgrows the cap. With a cap of 10 and 8
// bytes held, a chunk of 2 is kept and a chunk of 3 aborts.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // aborts the transfer
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// Header lines are counted and dropped; the count runs over the whole transfer, not per line.
std::size_t OnHeader(char*, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->header_bytes += bytes;
  if (transfer->header_bytes > transfer->max_body) {
    transfer->too_large = true;
    return 0;
  }
  return bytes;
}

// libcurl does not copy a header list, so this must be freed only after the transfer that uses it.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

TransportFailure NotStarted(const std::string& url) {
  return TransportFailure(error::kUnspecified,
                          "HTTP request to " + url + " failed: libcurl could not start");
}

// One request: its settings, and what arrives for it.
struct Exchange {
  // A null body makes a GET, while an empty one still makes a POST. The "host!" prefix makes
  // libcurl take the rest as an address and not as an interface name, as in "host!2001:db8::1".
  Exchange(const std::string& url, const std::vector<std::string>* headers, const std::string* body,
           const HttpLimits& limits, const std::string& ipv6_source)
      : url(url),
        bind_to(ipv6_source.empty() ? std::string() : "host!" + ipv6_source),
        post(body != nullptr),
        body(body != nullptr ? *body : std::string()),
        limits(limits) {
    transfer.max_body = limits.max_body;
    // "Expect: 100-continue" would cost a round trip on every action.
    list.list = curl_slist_append(list.list, "Expect:");
    if (headers != nullptr) {
      for (const auto& line : *headers) list.list = curl_slist_append(list.list, line.c_str());
    }
  }
  // A copy would free the same header list twice.
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void Configure(CURL* curl) {
    // libcurl reads 0 as no overall time limit, so the bound holds only for a positive deadline.
    const long deadline = static_cast<long>(limits.deadline.count());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps proxy settings in the environment from applying.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE,
                     bind_to.empty() ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    // A gateway may grant a request only when it comes from the address it is about.
    if (!bind_to.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, bind_to.c_str());
    // Timeouts must not rely on signals, which would affect the whole process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadline);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, deadline);
    // Refuses a reply early when its announced length is over the cap; OnBody catches those that
    // announce none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Portwright UPnP/1.1");
    if (post) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // libcurl keeps this pointer without copying the data. The explicit size below lets the body
      // contain zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }

  // The reply, once the transfer has ended with `code`; a TransportFailure otherwise.
  HttpResponse Outcome(CURL* curl, CURLcode code) {
    if (code != CURLE_OK) {
      std::string cause;
      std::int32_t number = error::kUnspecified;
      // Tested first, since a callback's abort would otherwise read as a plain write error.
      if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        cause = "the reply exceeds " + std::to_string(limits.max_body) + " bytes";
        number = error::kInvalidData;
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        cause = "no complete reply within " + std::to_string(limits.deadline.count()) + " ms";
        number = error::kTimeout;
      } else {
        // libcurl may leave the buffer empty, so its general text for the code stands in.
        cause = message[0] != '\0' ? message : curl_easy_strerror(code);
      }
      throw TransportFailure(number, "HTTP request to " + url + " failed: " + cause);
    }
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The body is moved out, so only the first call for an exchange gets it.
    response.body = std::move(transfer.body);
    return response;
  }

  std::string url;
  std::string bind_to;
  bool post;
  std::string body;
  HttpLimits limits;
  Transfer transfer;
  HeaderList list;
  char message[CURL_ERROR_SIZE] = {};
};

}  // namespace

// A handle that could not be created stays null here and is reported by the first request.
HttpClient::HttpClient(std::string ipv6_source) : ipv6_source_(std::move(ipv6_source)) {
  GlobalInit();
  handle_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpResponse HttpClient::Get(const std::string& url, const HttpLimits& limits) {
  return Perform(url, nullptr, nullptr, limits);
}

HttpResponse HttpClient::Post(const std::string& url, const std::vector<std::string>& headers,
                              const std::string& body, const HttpLimits& limits) {
  return Perform(url, &headers, &body, limits);
}

HttpResponse HttpClient::Perform(const std::string& url, const std::vector<std::string>* headers,
                                 const std::string* body, const HttpLimits& limits) {
  auto* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr) throw NotStarted(url);
  // Also drops the previous request's options, whose pointers led into an Exchange that no longer
  // exists.
  curl_easy_reset(curl);  // keeps the connection cache
  Exchange exchange(url, headers, body, limits, ipv6_source_);
  exchange.Configure(curl);
  return exchange.Outcome(curl, curl_easy_perform(curl));
}

// The kept connections belong to the easy handle, so replacing it closes them; the next request
// connects anew.
void HttpClient::CloseConnections() {
  curl_easy_cleanup(static_cast<CURL*>(handle_));
  handle_ = curl_easy_init();
}

// Held by pointer in the batch, so the addresses given to libcurl survive growth of the vector.
// The destructor cleans up the handle before the exchange it points into is destroyed.
struct HttpBatch::Request {
  Request(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
          const HttpLimits& limits, const std::string& ipv6_source)
      : exchange(url, &headers, &body, limits, ipv6_source), curl(curl_easy_init()) {}
  ~Request() { curl_easy_cleanup(curl); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  Exchange exchange;
  CURL* curl;
  bool added = false;
  bool done = false;
  CURLcode code = CURLE_OK;
};

// The client's constructor has already run the global setup, so the multi handle is created after
// it.
HttpBatch::HttpBatch(HttpClient& client)
    : multi_(curl_multi_init()), ipv6_source_(client.ipv6_source_) {
  GlobalInit();
  client.CloseConnections();
}

HttpBatch::~HttpBatch() {
  auto* multi = static_cast<CURLM*>(multi_);
  // libcurl wants easy handles detached first, then cleaned up, and the multi handle cleaned up
  // last.
  for (auto& request : requests_) {
    if (request->added) curl_multi_remove_handle(multi, request->curl);
  }
  requests_.clear();
  if (multi != nullptr) curl_multi_cleanup(multi);
}

// Only queues the transfer. A request that could not be queued still gets a number, and its
// failure is thrown by Await.
std::size_t HttpBatch::Post(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& body, const HttpLimits& limits) {
  auto request = std::make_unique<Request>(url, headers, body, limits, ipv6_source_);
  if (request->curl != nullptr && multi_ != nullptr) {
    request->exchange.Configure(request->curl);
    // Otherwise the multi handle would keep the finished connection in its pool.
    curl_easy_setopt(request->curl, CURLOPT_FORBID_REUSE, 1L);
    request->added = curl_multi_add_handle(static_cast<CURLM*>(multi_), request->curl) == CURLM_OK;
  }
  requests_.push_back(std::move(request));
  // Entries are not removed before the batch ends, so an index remains a valid number.
  return requests_.size() - 1;
}

// Drives all queued transfers until this one is done. Awaiting 1 before 0 may finish both, and
// then Await(0) returns without further network work. An unknown number throws std::out_of_range.
HttpResponse HttpBatch::Await(std::size_t id) {
  Request& request = *requests_.at(id);
  if (!request.added) throw NotStarted(request.exchange.url);
  auto* multi = static_cast<CURLM*>(multi_);
  while (!request.done) {
    int running = 0;
    CURLMcode status = curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Each completion message is delivered once, so it is recorded for whichever request it
      // belongs to; dropping another request's message would leave its Await looping.
      for (auto& each : requests_) {
        if (each->curl == message->easy_handle) {
          each->done = true;
          each->code = message->data.result;
        }
      }
    }
    // Leaves before the poll, which could otherwise wait up to a second for nothing.
    if (request.done) break;
    // Each transfer ends by its own deadline, so this loop ends as well.
    if (status == CURLM_OK) status = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (status != CURLM_OK) {
      throw TransportFailure(error::kUnspecified, "HTTP request to " + request.exchange.url +
                                                      " failed: " + curl_multi_strerror(status));
    }
  }
  return request.exchange.Outcome(request.curl, request.code);
}

}  // namespace portwright
