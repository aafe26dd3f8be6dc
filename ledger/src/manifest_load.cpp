#include "manifest.hpp"
#include "manifest_validate.hpp"

namespace manifest {

util::Expected<Manifest, ManifestError> load(const std::filesystem::path&) {
  return util::unexpected(ManifestError{"manifest_error: not implemented"});
}

}  // namespace manifest
