// The two settings that govern the placement check, and their default.
// Defined apart from the check so that the manifest can store them.
#pragma once

#include <cstdint>

namespace placement {

enum class EnforceSetting : std::uint8_t { On, Off };
enum class ModuleBannerSetting : std::uint8_t { Reject, Accept };

struct PlacementSettings {
  EnforceSetting enforce = EnforceSetting::On;
  ModuleBannerSetting module_banner = ModuleBannerSetting::Reject;
  bool operator==(const PlacementSettings&) const = default;
};

// enforce On, module_banner Reject.
PlacementSettings default_settings();

}  // namespace placement
