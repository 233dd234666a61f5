#include "operations/port_configuration.h"

#include "xmldoc/port_config.h"

namespace portwright {

void LoadPortConfiguration(DorvXml& config, std::string_view folder) {
  config.Load(FileBesideProgram(folder, kPortConfigFileName));
}

void CheckPortConfiguration(const DocumentFactory& documents, std::string_view folder) {
  const auto config = documents.Create();
  if (!config)
    throw Failure(error::kUnspecified, "The XML document component could not be created");
  LoadPortConfiguration(*config, folder);
}

bool IsNoConfigurationFile(const Failure& failure) {
  return failure.number() == error::kNotFound;
}

std::string NoConfigurationFileNotice(std::string_view folder) {
  return "no configuration file was found at " + FileBesideProgram(folder, kPortConfigFileName) +
         "; nothing to remove";
}

}  // namespace portwright
