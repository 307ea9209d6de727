/*
 * Builds each APIError's description once, at construction, so what() returns a pointer into a
 * string the error owns for its lifetime.
 */
#include "kit/service/api_error.hpp"

namespace orvex {
namespace {

const char* nameOf(APIError::Kind kind) {
  switch (kind) {
    case APIError::Kind::server:
      return "server";
    case APIError::Kind::disconnected:
      return "disconnected";
    case APIError::Kind::invalidCode:
      return "invalidCode";
    case APIError::Kind::offline:
      return "offline";
    case APIError::Kind::storageFull:
      return "storageFull";
    case APIError::Kind::suspended:
      return "suspended";
    case APIError::Kind::workspaceFull:
      return "workspaceFull";
  }
  // Reached only for a Kind value outside the seven enumerators.
  return "unknown";
}

}  // namespace

APIError::APIError(Kind kind, std::int64_t status)
    : kind_(kind), status_(status), description_(nameOf(kind)) {
  // Appended piece by piece: GCC 12 misreads `"(" + text` as overlapping copies at -O3.
  if (kind == Kind::server) {
    // For example, status 404 gives "server(404)"; other kinds keep the bare name.
    description_ += '(';
    description_ += std::to_string(status);
    description_ += ')';
  }
}

}  // namespace orvex
