#pragma once

#include <cstdint>
#include <string>

// What a firewall entry accepts, as a backend that checks before it changes anything applies
// it and as plan predicts it: one copy of each rule and of the words its refusal uses.
namespace portwright {

// An open port as failures name it: "8080/TCP" (every protocol but TCP is UDP).
std::string OpenPortIdentity(std::int32_t port, std::int32_t protocol);

// The port number of a port text given to FwOpenPort::SetPort (the shared port rule); throws
// Failure (invalid argument) for text that is not a port number.
std::int32_t PortToSet(const std::string& port);

// The same for FwOpenPorts::Remove, whose refusal says what could not be removed.
std::int32_t PortToRemove(const std::string& port);

// Throws Failure (invalid argument) when the open port entry `name` about to be added holds no
// port number (it was never set, or was refused).
void RequireOpenPortNumber(const std::string& name, std::int32_t port);

// Throws Failure (invalid argument) when the authorized application `name` about to be added
// has no program path.
void RequireProgramPath(const std::string& name, const std::string& path);

}  // namespace portwright
