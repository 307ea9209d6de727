#include "platform/uuid.hpp"

#include <uuid/uuid.h>

namespace orvex::platform {

std::string randomUUIDString() {
  uuid_t value;
  uuid_generate_random(value);
  char text[37];
  uuid_unparse_upper(value, text);
  return std::string(text, 36);
}

}  // namespace orvex::platform
