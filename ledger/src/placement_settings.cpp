/*
 * Builds the placement check's default settings, the same values PlacementSettings' member
 * initializers give.
 */
#include "placement_settings.hpp"

namespace placement {

PlacementSettings default_settings() {
  return {EnforceSetting::On, ModuleBannerSetting::Reject};
}

}  // namespace placement
