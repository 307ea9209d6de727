// The shared library of the probe program: holds the kit's lookup, so that its own file is the
// second place searched.
#include "OrvexCore/resource_bundle.hpp"

extern "C" __attribute__((visibility("default"))) const char* orvexProbeResourceBundle() {
  return orvex::resourceBundle().c_str();
}
