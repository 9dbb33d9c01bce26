/*
 * Reads a launch request either as a JSON object, whose keys read_fields matches against kFields
 * and reports by index, or as an array whose elements fill the fields in kFields order. Both forms
 * send each value through read_field, which picks the reader call by that index.
 */
#include "gamecenter/launch_payload.h"

#include <array>

#include "json/reader.h"

namespace lunvor::gamecenter {
namespace {

constexpr std::string_view kExpected = "struct LaunchPayload";
constexpr std::array<std::string_view, 6> kFields = {"launch_uri", "executable_path", "launch_args",
                                                     "env_vars",   "working_dir",     "store"};
// Position of "env_vars" in kFields, the only field holding an object instead of text.
constexpr size_t kEnvVars = 3;

/// `env_vars`: an object of texts; a repeated name keeps its last value.
Result<void> read_env_vars(json::Reader& reader, std::map<std::string, std::string>& out) {
  LUNVOR_TRY(reader.open_map("a map"));
  std::string name;
  while (LUNVOR_TRY(reader.next_key(name))) {
    LUNVOR_TRY(reader.read_colon());
    out.insert_or_assign(name, LUNVOR_TRY(reader.read_string()));
  }
  return reader.close_map();
}

/// Reads the value of field `index` by its type.
Result<void> read_field(json::Reader& reader, size_t index, LaunchPayload& p) {
  if (index == kEnvVars) return read_env_vars(reader, p.env_vars);
  // The null entry sits at kEnvVars and is never reached, since that index returns above; the
  // order must match kFields.
  std::string* const texts[] = {&p.launch_uri, &p.executable_path, &p.launch_args,
                                nullptr,       &p.working_dir,     &p.store};
  *texts[index] = LUNVOR_TRY(reader.read_string());
  return {};
}

}  // namespace

Result<LaunchPayload> read_launch_payload(std::string_view text) {
  json::Reader reader(text);
  LaunchPayload payload;
  auto open = LUNVOR_TRY(reader.open_struct(kExpected));
  if (open == json::Reader::Open::Object) {
    LUNVOR_TRY(reader.read_fields(
        kFields, [&](size_t index) { return read_field(reader, index, payload); }));
    LUNVOR_TRY(reader.close_map());
  } else {
    for (size_t index = 0; index < kFields.size(); ++index) {
      // A short array stops early and leaves later fields empty: ["a","b"] sets only launch_uri
      // and executable_path.
      if (!LUNVOR_TRY(reader.next_element())) break;
      LUNVOR_TRY(read_field(reader, index, payload));
    }
    LUNVOR_TRY(reader.close_seq());
  }
  LUNVOR_TRY(reader.end());
  return payload;
}

}  // namespace lunvor::gamecenter
