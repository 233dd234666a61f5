#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace portwright {

// Bounds of one HTTP request: the whole exchange must finish within the deadline, and the
// reply's headers and body each stay under the size cap.
struct HttpLimits {
  std::chrono::milliseconds deadline{4000};
  std::size_t max_body = 256 * 1024;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Plain HTTP on libcurl: http:// only, no redirects, no proxies, no content decoding. Keeps
// its connections open between requests. Not thread-safe.
class HttpClient {
 public:
  // Over IPv4; or, given this host's IPv6 address, over IPv6 from that address (a URL's host
  // is then an IPv6 literal, "[2001:db8::1]" or "[fe80::1%25eth0]").
  explicit HttpClient(std::string ipv6_source = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fetches the URL. Any reply that arrives whole is returned, whatever its status; anything
  // else throws TransportFailure naming the URL and the cause.
  HttpResponse Get(const std::string& url, const HttpLimits& limits);
  // Posts the body with the given extra header lines ("Name: value"); as Get otherwise.
  HttpResponse Post(const std::string& url, const std::vector<std::string>& headers,
                    const std::string& body, const HttpLimits& limits);
  // Closes the connections kept open between requests.
  void CloseConnections();

 private:
  HttpResponse Perform(const std::string& url, const std::vector<std::string>* headers,
                       const std::string* body, const HttpLimits& limits);
  friend class HttpBatch;
  std::string ipv6_source_;
  void* handle_;
};

// POST requests under way at the same time, driven on the calling thread while one of them is
// awaited. Each has a connection of its own that closes once its reply is in, and the client's
// kept connections are closed first: a gateway that serves one connection at a time then
// answers them one after another. Requests never awaited are dropped with the batch.
class HttpBatch {
 public:
  explicit HttpBatch(HttpClient& client);
  ~HttpBatch();
  HttpBatch(const HttpBatch&) = delete;
  HttpBatch& operator=(const HttpBatch&) = delete;

  // Sends the request; returns its number for Await.
  std::size_t Post(const std::string& url, const std::vector<std::string>& headers,
                   const std::string& body, const HttpLimits& limits);
  // The reply to request `id`, or the TransportFailure that HttpClient::Post would throw.
  HttpResponse Await(std::size_t id);

 private:
  struct Request;
  void* multi_;
  std::string ipv6_source_;
  std::vector<std::unique_ptr<Request>> requests_;
};

}  // namespace portwright
