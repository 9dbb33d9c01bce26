#pragma once
// The maker's identity, chosen once; everything that names the maker's
// domain derives from here.

#include <string_view>

namespace lunvor::config {

/// The maker's own domain.
inline constexpr std::string_view kMakerDomain = "lunvorlabs.dev";

/// Reverse-DNS application identifier: the maker's domain reversed, then the
/// product label.
inline constexpr std::string_view kIdentifier = "dev.lunvorlabs.lunvorclient";

/// The product name: window title, tray tooltip, default notification title
/// and credential-store service name.
inline constexpr std::string_view kProductName = "Lunvor";

/// An https pattern for every subdomain of the maker's domain, any path.
inline constexpr std::string_view kMakerDomainPattern = "https://*.lunvorlabs.dev/*";

static_assert(kIdentifier.size() == 27);
static_assert(kMakerDomainPattern.size() == 26);

}  // namespace lunvor::config

namespace lunvor {

/// The server origin in force until the web application sets another one.
inline constexpr std::string_view DEFAULT_SERVER_ORIGIN = "https://home.lunvorlabs.dev";

}  // namespace lunvor
