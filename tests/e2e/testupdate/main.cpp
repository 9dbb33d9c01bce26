// The updater's test build of lunvor-desktop: the same application, but its
// updater asks a release server on loopback inside the test session's own
// network and trusts a key made for the tests at build time. The program
// itself only ever uses the compiled-in channel.

#include "app/run.h"
#include "testupdate_key.h"

int main() {
  lunvor::updater::UpdateChannel channel{LUNVOR_TESTUPDATE_ENDPOINT, kTestUpdatePublicKey,
                                         lunvor::updater::TransportPolicy{true}};
  lunvor::run(std::move(channel));
}
