#pragma once

#include <string>
#include <string_view>

#include "core/failure.h"
#include "xmldoc/dorv_xml.h"

// Loading the port configuration file, as every operation that reads it does.
namespace portwright {

// Loads IPPortConfig.xml beside the program into `config`; throws the failure of Load, which
// names the path (error::kNotFound when there is no file).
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
