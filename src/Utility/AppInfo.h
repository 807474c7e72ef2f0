// Who makes quorvin and how to reach them: the one set of names, addresses and
// numbers that the help banner, the about window and the donation window show.
#pragma once

namespace ombrix::app_info {

inline constexpr const char* kProgramName = "quorvin";
inline constexpr const char* kDisplayName = "Quorvin";
inline constexpr const char* kVersion = QUORVIN_VERSION;
inline constexpr const char* kAuthorName = "The Quorvin Developers";
inline constexpr const char* kAuthorEmail = "developers@quorvin.example.org";
inline constexpr const char* kWebsite = "https://quorvin.example.org";
inline constexpr const char* kDonationAccount = "donate@quorvin.example.org";
inline constexpr const char* kDonationWebsite = "https://quorvin.example.org/donate";
// The maker's site as the donation window links it (plain http).
inline constexpr const char* kWebsitePlain = "http://quorvin.example.org";
// Where the donation window sends a payment and where it explains sending
// money by mail.
inline constexpr const char* kPaymentServiceHost = "www.paypal.com";
inline constexpr const char* kMailHelpHost = "support.google.com";
inline constexpr const char* kCopyright = "Copyright \u00a9 2026 The Quorvin Developers";

} // namespace ombrix::app_info
