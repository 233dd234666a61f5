#pragma once

#include <string>
#include <string_view>

#include "core/failure.h"
#include "xmldoc/dorv_xml.h"

// Loading the port configuration file, as every operation that reads it does.
namespace portwright {

// The root element of a configuration file.
inline constexpr std::string_view kConfigurationRoot = "Quorvel";

// Loads IPPortConfig.xml beside the program into `config`; throws the failure of Load, which
// names the path (error::kNotFound when there is no file), and error::kInvalidData, naming the
// root found and the one wanted, for a file whose root is not `Quorvel` ("not a configuration
// file"); `config` is then the bare root.
void LoadPortConfiguration(DorvXml& config, std::string_view folder);

// Throws what loading the port configuration file in `folder` meets now; changes nothing.
void CheckPortConfiguration(const DocumentFactory& documents, std::string_view folder);

// Whether a failure of LoadPortConfiguration says that there is no file at all: clearing then
// has nothing to remove.
bool IsNoConfigurationFile(const Failure& failure);

// What the clearing operations tell when there is no file: "no configuration file was found
// at PATH; nothing to remove".
std::string NoConfigurationFileNotice(std::string_view folder);

}  // namespace portwright
