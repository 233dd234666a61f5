#pragma once

#include <chrono>
#include <cstddef>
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
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fetches the URL. Any reply that arrives whole is returned, whatever its status; anything
  // else throws TransportFailure naming the URL and the cause.
  HttpResponse Get(const std::string& url, const HttpLimits& limits);
  // Posts the body with the given extra header lines ("Name: value"); as Get otherwise.
  HttpResponse Post(const std::string& url, const std::vector<std::string>& headers,
                    const std::string& body, const HttpLimits& limits);

 private:
  HttpResponse Perform(const std::string& url, const std::vector<std::string>* headers,
                       const std::string* body, const HttpLimits& limits);
  void* handle_;
};

}  // namespace portwright
