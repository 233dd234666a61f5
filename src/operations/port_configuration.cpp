#include "operations/port_configuration.h"

#include "xmldoc/port_config.h"

namespace portwright {

void LoadPortConfiguration(DorvXml& config, std::string_view folder) {
  const std::string path = FileBesideProgram(folder, kPortConfigFileName);
  config.Load(path);
  // Every path the operations read starts at /Quorvel: another root would read as a file
  // that lists nothing, and CfgFireWall would switch the firewall on with nothing opened.
  const std::string root = config.RootName();
  if (root != kConfigurationRoot) {
    config.Clear();
    throw Failure(error::kInvalidData,
                  "Cannot load " + path + ": not a configuration file: its root element is <" +
                      root + ">, not <" + std::string(kConfigurationRoot) + ">");
  }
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
