#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_server_socket.h"

namespace portwright::testing {

// One HTTP request as the fake gateway received it.
struct HttpRequest {
  std::string method;
  std::string path;
  std::string action;  // from the SOAPAction header, after '#'
  std::string body;
};

// The connection a handler answers on.
class Reply {
 public:
  explicit Reply(tcp::Handle fd, const std::atomic<bool>& stopping)
      : fd_(fd), stopping_(stopping) {}
  // Sends bytes; false once the client has gone or the server is stopping.
  bool Send(const std::string& bytes);
  // A complete reply with Content-Length.
  void Respond(int status, const std::string& body);
  bool stopping() const { return stopping_; }
  // Ends the connection after this reply.
  void Close() { keep_alive_ = false; }
  bool keep_alive() const { return keep_alive_; }

 private:
  tcp::Handle fd_;
  const std::atomic<bool>& stopping_;
  bool keep_alive_ = true;
};

// A gateway of the tests' own on 127.0.0.1: serves a device description at /desc.xml and
// hands each SOAP action to the test's handler. Actions the handler leaves unanswered get
// the answers of a healthy empty gateway.
class FakeIgdServer {
 public:
  // Returns true when it answered the request.
  using Handler = std::function<bool(const HttpRequest&, Reply&)>;

  explicit FakeIgdServer(Handler handler);
  ~FakeIgdServer();

  std::string DescriptionUrl() const;
  // Whether it serves [::1] at the same port as well, and how many requests came that way.
  bool ServesIpv6() const { return listener6_ != tcp::kNone; }
  int Ipv6Requests() const { return ipv6_requests_; }
  // How many requests for the given path, or for the given action, arrived so far.
  int Requests(const std::string& path_or_action) const;
  // Bodies of the requests for an action, in order.
  std::vector<std::string> Bodies(const std::string& action) const;

  static std::string SoapResponse(const std::string& action, const std::string& values);
  static std::string SoapFault(int code);
  static std::string Entry(int port, const std::string& protocol, const std::string& description);

 private:
  void Serve();
  void ServeConnection(tcp::Handle fd, bool ipv6);
  void Record(const HttpRequest& request);

  Handler handler_;
  tcp::Handle listener_ = tcp::kNone;
  tcp::Handle listener6_ = tcp::kNone;
  int port_ = 0;
  std::atomic<int> ipv6_requests_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::vector<std::string>> bodies_;
  std::thread thread_;
};

}  // namespace portwright::testing
