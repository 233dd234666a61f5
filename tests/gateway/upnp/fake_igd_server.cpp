/*
 * Runs a small HTTP server on loopback that plays an internet gateway for tests. The constructor
 * opens the listeners and then starts one thread, which accepts a connection, reads requests from
 * it until it ends, and only then accepts the next. A request is parsed, recorded under the mutex,
 * and offered to the test's handler on that same thread; when the handler declines, a canned
 * answer goes out. Waits are short so that the stop flag, set by the destructor before it joins,
 * is noticed soon.
 */
#include "fake_igd_server.h"

#include <stdexcept>

#include "fake_server_socket.h"

namespace portwright::testing {

namespace {

constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";
// 1048576 bytes; it bounds the buffer while a head is being read, and separately the body length a
// request may declare.
constexpr std::size_t kMaxRequest = 1 << 20;

// The name must be passed in lower case, since only the key from the wire is lowered. The first
// match wins, leading spaces are dropped, and a missing header gives an empty string.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::size_t start = 0;
  while (start < head.size()) {
    const auto end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string key = line.substr(0, colon);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == name) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
      }
    }
    // The head is cut before its blank line, so the last header has no line end. Without this
    // break, npos + 2 would wrap to 1 and the loop would start over.
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return {};
}

std::string DescriptionXml() {
  return std::string(
             "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
             "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
             "<deviceList><device><deviceList><device><serviceList><service><serviceType>") +
         kService +
         "</serviceType><controlURL>/ctl</controlURL></service></serviceList></device>"
         "</deviceList></device></deviceList></device></root>";
}

}  // namespace

// Loops because one send may take only part of the bytes. Empty input returns true at once,
// without a look at the flag or the socket.
bool Reply::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (stopping_) return false;
    // A client that has stopped reading costs 100 ms a turn here, after which the stop flag is
    // looked at again.
    if (!tcp::WaitReady(fd_, /*write=*/true)) continue;
    const auto n = tcp::Send(fd_, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void Reply::Respond(int status, const std::string& body) {
  Send("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
       "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
       body);
}

// A failed IPv4 listener throws before the thread exists, so no running thread is left behind. A
// failed IPv6 one just leaves listener6_ at kNone.
FakeIgdServer::FakeIgdServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = tcp::ListenOnLoopback(port_);
  if (listener_ == tcp::kNone) throw std::runtime_error("fake gateway: cannot listen on loopback");
  // Needs the port that the IPv4 call has just written to port_.
  listener6_ = tcp::ListenOnLoopback6(port_);
  // Comes last because Serve reads both listeners without a lock.
  thread_ = std::thread([this] { Serve(); });
}

FakeIgdServer::~FakeIgdServer() {
  // The flag must precede the join, and the join must precede the closes, as the thread polls
  // these handles until it ends. A handler that never returns would block here.
  stopping_ = true;
  thread_.join();
  tcp::Close(listener_);
  if (listener6_ != tcp::kNone) tcp::Close(listener6_);
}

std::string FakeIgdServer::DescriptionUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/desc.xml";
}

// A SOAP request is counted under its action alone, so asking for its path does not find it.
int FakeIgdServer::Requests(const std::string& path_or_action) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(path_or_action);
  return found == counts_.end() ? 0 : found->second;
}

std::vector<std::string> FakeIgdServer::Bodies(const std::string& action) const {
  std::lock_guard lock(mutex_);
  const auto found = bodies_.find(action);
  return found == bodies_.end() ? std::vector<std::string>{} : found->second;
}

// Runs before the handler, which can therefore already find the current request through Bodies.
void FakeIgdServer::Record(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  ++counts_[request.action.empty() ? request.path : request.action];
  if (!request.action.empty()) bodies_[request.action].push_back(request.body);
}

void FakeIgdServer::Serve() {
  while (!stopping_) {
    const tcp::Handle listener = tcp::WaitEither(listener_, listener6_);
    if (listener == tcp::kNone) continue;
    const tcp::Handle fd = tcp::Accept(listener);
    if (fd == tcp::kNone) continue;
    ServeConnection(fd, listener == listener6_);
    tcp::Close(fd);
  }
}

// The buffer outlives a single request, so bytes of the next one that arrived early are kept for
// the next turn.
void FakeIgdServer::ServeConnection(tcp::Handle fd, bool ipv6) {
  std::string buffer;
  bool served = false;
  while (!stopping_) {
    // Read one request: the head, then Content-Length bytes of body.
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (stopping_ || buffer.size() > kMaxRequest) return;
      // Between requests an idle connection gives way to a new one, as a gateway that serves
      // one at a time does: the client of a kept connection opens another when it needs one.
      if (served && buffer.empty() && listener6_ != tcp::kNone &&
          tcp::WaitEither(listener_, listener6_, 0) != tcp::kNone) {
        return;
      }
      if (!tcp::WaitReady(fd, /*write=*/false)) continue;
      char chunk[4096];
      const auto n = tcp::Receive(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end);
    // The leading zero turns a missing header into 0 and leaves a number as it was: "42" becomes
    // "042", read as decimal 42.
    const std::size_t length = std::stoul("0" + HeaderValue(head, "content-length"));
    // The 4 is the blank line: with head_end 120 and length 30, 154 bytes are needed.
    while (buffer.size() < head_end + 4 + length) {
      if (stopping_ || length > kMaxRequest) return;
      if (!tcp::WaitReady(fd, /*write=*/false)) continue;
      char chunk[4096];
      const auto n = tcp::Receive(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    const auto first_space = head.find(' ');
    request.method = head.substr(0, first_space);
    // For "POST /ctl HTTP/1.1" the spaces are at 4 and 9, which gives 9 - 4 - 1 = 4 characters,
    // "/ctl".
    request.path = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
    std::string action = HeaderValue(head, "soapaction");
    if (const auto hash = action.find('#'); hash != std::string::npos) {
      request.action = action.substr(hash + 1);
      // The header value is usually quoted as a whole, which leaves a closing quote after the
      // action name.
      if (!request.action.empty() && request.action.back() == '"') request.action.pop_back();
    }
    request.body = buffer.substr(head_end + 4, length);
    buffer.erase(0, head_end + 4 + length);
    if (ipv6) ++ipv6_requests_;
    served = true;
    Record(request);

    Reply reply(fd, stopping_);
    if (!handler_(request, reply)) {
      if (request.path == "/desc.xml") {
        reply.Respond(200, DescriptionXml());
      } else if (request.action == "GetStatusInfo") {
        reply.Respond(200, SoapResponse(request.action,
                                        "<NewConnectionStatus>Connected</NewConnectionStatus>"
                                        "<NewLastConnectionError>ERROR_NONE"
                                        "</NewLastConnectionError><NewUptime>5</NewUptime>"));
      } else if (request.action == "GetExternalIPAddress") {
        reply.Respond(200, SoapResponse(request.action,
                                        "<NewExternalIPAddress>11.0.0.1</NewExternalIPAddress>"));
      } else if (request.action == "GetGenericPortMappingEntry") {
        // Refused at index 0 too, which is how an empty mapping list looks to a client walking it.
        reply.Respond(500, SoapFault(713));
      } else if (!request.action.empty()) {
        reply.Respond(200, SoapResponse(request.action, ""));
      } else {
        reply.Respond(404, "");
      }
    }
    if (!reply.keep_alive()) return;
  }
}

// The values go in unescaped, so a caller can supply elements, or deliberately broken markup.
std::string FakeIgdServer::SoapResponse(const std::string& action, const std::string& values) {
  return std::string(
             "<?xml version=\"1.0\"?><s:Envelope "
             "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:") +
         action + "Response xmlns:u=\"" + kService + "\">" + values + "</u:" + action +
         "Response></s:Body></s:Envelope>";
}

std::string FakeIgdServer::SoapFault(int code) {
  return "<?xml version=\"1.0\"?><s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>"
         "s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
         "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
         std::to_string(code) +
         "</errorCode><errorDescription>error</errorDescription></UPnPError></detail>"
         "</s:Fault></s:Body></s:Envelope>";
}

// The one port is used as external and internal port alike, and is not range checked, so tests can
// pass 70000.
std::string FakeIgdServer::Entry(int port, const std::string& protocol,
                                 const std::string& description) {
  return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(port) +
         "</NewExternalPort><NewProtocol>" + protocol + "</NewProtocol><NewInternalPort>" +
         std::to_string(port) +
         "</NewInternalPort><NewInternalClient>10.0.0.2</NewInternalClient>"
         "<NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
         description + "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>";
}

}  // namespace portwright::testing
