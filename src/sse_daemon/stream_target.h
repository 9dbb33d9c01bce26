#pragma once
// The pair that tells the notification stream where to connect and with which
// bearer token, and the latest-value channel that carries it.

#include <optional>
#include <string>

#include "base/channel.h"

namespace lunvor {

struct StreamTarget {
  std::string origin;
  std::optional<std::string> access_token;
  friend bool operator==(const StreamTarget&, const StreamTarget&) = default;
};

using StreamTargetSender = base::WatchSender<StreamTarget>;
using StreamTargetReceiver = base::WatchReceiver<StreamTarget>;

}  // namespace lunvor
