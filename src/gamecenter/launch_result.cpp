/*
 * Builds the answer by appending literal keys in fixed order; only method and target go through
 * JSON quoting.
 */
#include "gamecenter/launch_result.h"

#include "json/json.h"

namespace lunvor::gamecenter {

std::string write_launch_result(const LaunchResult& result) {
  std::string out = "{\"ok\":";
  out += result.ok ? "true" : "false";
  out += ",\"launched\":";
  out += result.launched ? "true" : "false";
  out += ",\"method\":";
  json::append_quoted(out, result.method);
  out += ",\"target\":";
  json::append_quoted(out, result.target);
  out += ",\"pid\":";
  // A pid of 42 is written as "pid":42.
  out += result.pid ? std::to_string(*result.pid) : "null";
  out += '}';
  return out;
}

}  // namespace lunvor::gamecenter
