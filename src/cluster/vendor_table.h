#pragma once

#include <QString>

#include <array>

namespace orvane {

// The validation image of each GPU vendor; NVIDIA first. "unknown" names a node whose
// vendor could not be determined.
struct VendorImage {
  const char* vendor;
  const char* tarName;
  const char* image;
};

inline constexpr std::array<VendorImage, 2> kVendorImageTable{{
    {"nvidia", "orvane-nvidia.tar", "helvo/orvane:nvidia"},
    {"amd", "orvane-amd.tar", "helvo/orvane:amd"},
}};

}  // namespace orvane
