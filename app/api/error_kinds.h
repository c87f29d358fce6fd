#pragma once

#include <QLatin1String>

// The kinds of failure a job records (DownloadRecord::errorKind), in one place for the request
// layer that reads the service's kinds and the engine that acts on them and adds its own. The
// texts are stored in the history: they never change.
namespace error_kind {

// The service's kinds the app acts on (as the request layer names them).
inline constexpr QLatin1String expiredFormatRef{"expired_format_ref"};
inline constexpr QLatin1String activeLimit{"rate_limited_active_downloads"};
inline constexpr QLatin1String preparationTimeout{"preparation_timeout"};
inline constexpr QLatin1String invalidDownloadRef{"invalid_download_ref"};
inline constexpr QLatin1String adultHandoff{"adult_handoff"};
inline constexpr QLatin1String routingOnly{"routing_only"};

// The engine's own.
inline constexpr QLatin1String failed{"failed"};
inline constexpr QLatin1String internal{"internal"};
inline constexpr QLatin1String duplicate{"duplicate"};
inline constexpr QLatin1String noSpace{"no_space"};
inline constexpr QLatin1String retryingNoSpace{"retrying_no_space"};
inline constexpr QLatin1String saveFailed{"save_failed"};
inline constexpr QLatin1String linkRefused{"link_refused"};
inline constexpr QLatin1String transferStart{"transfer_start"};
inline constexpr QLatin1String transferTimeout{"transfer_timeout"};
inline constexpr QLatin1String transferFailed{"transfer_failed"};
inline constexpr QLatin1String fileUnverified{"file_unverified"};
inline constexpr QLatin1String fileUnverifiedAgain{"file_unverified_again"};
inline constexpr QLatin1String refetchingUnverified{"refetching_unverified"};

} // namespace error_kind
