#pragma once

#include <string_view>

namespace orvex::platform {

// Posts the named, payload-free notification to whoever listens in the user's session, the
// counterpart of a system-wide Darwin notification. It becomes a D-Bus signal without arguments
// and without a destination on the session bus: the interface is `name` up to its last ".", the
// member is the rest, and the object path is "/" followed by the interface with "." turned into
// "/" ("dev.orvex.mac.safari.message" becomes dev.orvex.mac.safari.message on
// /dev/orvex/mac/safari). The signal has left this process when the call returns.
//
// Never fails: when no session bus can be reached, or `name` does not split into a valid D-Bus
// interface, member and path, nothing is posted, as when nobody listens.
void postNotification(std::string_view name);

}  // namespace orvex::platform
