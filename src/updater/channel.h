#pragma once
// Where updates come from and who signs them.

#include <string>

namespace lunvor::updater {

/// Which addresses a request of the updater may use. Production builds take
/// https only; the test build's channel also allows plain http to a
/// loopback host.
struct TransportPolicy {
  bool allow_loopback_http = false;
};

/// Production builds take the compiled-in configuration only
/// (update_channel_of); nothing read at run time changes it. A test build of
/// the executable passes its own channel to run().
struct UpdateChannel {
  std::string endpoint;       // address of the release manifest
  std::string public_key;     // text of the minisign public-key file
  TransportPolicy transport;  // https only, unless a test build says otherwise
};

}  // namespace lunvor::updater
