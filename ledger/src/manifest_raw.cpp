#include "manifest_raw.hpp"

namespace manifest {

util::Expected<RawManifest, std::string> read_raw(std::string_view) {
  return util::unexpected(std::string("not implemented\n"));
}

}  // namespace manifest
