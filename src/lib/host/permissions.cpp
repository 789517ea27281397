/*
 * Builds the fixed permission answer. ordered_json keeps keys in insertion order, so they
 * serialise in the order written.
 */
#include "host/permissions.h"

namespace morvex::host {

nlohmann::ordered_json permission_status() {
  nlohmann::ordered_json status;
  status["screenRecording"] = true;
  status["accessibility"] = true;
  status["fullDiskAccess"] = true;
  status["osGrantsByDefault"] = true;
  status["platform"] = "linux";
  return status;
}

}  // namespace morvex::host
