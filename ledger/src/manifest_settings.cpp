#include "manifest_validate.hpp"

namespace manifest {}  // namespace manifest
