#pragma once

#include <string>
#include <string_view>

#include "gateway/gateway_record.h"

// The gateway record's file: XML, one element per mapping and per pinhole.
namespace portwright {

// The file's text for the content.
std::string SerializeGatewayRecord(const GatewayRecordContent& content);

// Reads a record's text; `origin` names it in failures. A record with anything out of place
// (not the record's XML, a number out of range, an address that is none, an entry twice) is
// refused whole with a Failure (invalid data) that says what and where.
GatewayRecordContent ParseGatewayRecord(std::string_view xml, const std::string& origin);

}  // namespace portwright
