/*
 * Parses and prints semantic versions: three dot-separated numbers, then an optional "-"
 * pre-release and "+" build suffix. parse_semver reads the numbers in order through read_number,
 * which advances a shared position and rejects overflow and leading zeros. It then splits the rest
 * at its first '+' and validates each half with check_identifiers. to_string rebuilds the text,
 * leaving out any suffix whose string is empty.
 */
#include "config/semver.h"

#include <cctype>

namespace lunvor::config {

namespace {

// Indexed by part (0 major, 1 minor, 2 patch) to name the part in error messages.
constexpr const char* kPartNames[] = {"major", "minor", "patch"};

bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

/// Reads one numeric part at `pos`, which must be followed by `end` or a
/// character of `stops`.
Result<uint64_t> read_number(std::string_view text, size_t& pos, int part) {
  const std::string where = std::string(" while parsing ") + kPartNames[part] + " version number";
  if (pos >= text.size()) return fail("unexpected end of input" + where);
  if (!std::isdigit(static_cast<unsigned char>(text[pos]))) {
    return fail("unexpected character '" + std::string(1, text[pos]) + "'" + where);
  }
  size_t start = pos;
  uint64_t value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
    // Fails before multiplying would pass UINT64_MAX: 18446744073709551615 is accepted, and
    // 18446744073709551616 fails here.
    if (value > (UINT64_MAX - digit) / 10) {
      return fail(std::string("value of ") + kPartNames[part] + " version number exceeds u64::MAX");
    }
    value = value * 10 + digit;
    ++pos;
  }
  // Checked only after all digits are read, so "0" passes and "01" fails.
  if (pos - start > 1 && text[start] == '0') {
    return fail(std::string("invalid leading zero in ") + kPartNames[part] + " version number");
  }
  return value;
}

/// Checks dot-separated identifiers; numeric ones may not have leading zeros
/// when `numeric_rule` is set (pre-release only).
Result<void> check_identifiers(std::string_view ids, const char* what, bool numeric_rule) {
  if (ids.empty()) return fail(std::string("empty identifier segment in ") + what);
  size_t start = 0;
  while (true) {
    size_t dot = ids.find('.', start);
    std::string_view id = ids.substr(start, dot == std::string_view::npos ? ids.npos : dot - start);
    if (id.empty()) return fail(std::string("empty identifier segment in ") + what);
    for (char c : id) {
      if (!is_ident_char(c)) {
        return fail("unexpected character '" + std::string(1, c) + "' in " + what);
      }
    }
    // "0" and "0a" pass. "01" fails in a pre-release but is allowed in build metadata, where
    // numeric_rule is false.
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return fail(std::string("invalid leading zero in ") + what + " identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer v;
  size_t pos = 0;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int part = 0; part < 3; ++part) {
    *parts[part] = LUNVOR_TRY(read_number(text, pos, part));
    // Only major and minor must be followed by a dot; what follows patch is handled below.
    if (part < 2) {
      if (pos >= text.size()) {
        return fail(std::string("unexpected end of input while parsing ") + kPartNames[part + 1] +
                    " version number");
      }
      if (text[pos] != '.') {
        return fail("unexpected character '" + std::string(1, text[pos]) + "' after " +
                    kPartNames[part] + " version number");
      }
      ++pos;
    }
  }
  std::string_view rest = text.substr(pos);
  if (rest.empty()) return v;
  if (rest[0] != '-' && rest[0] != '+') {
    return fail("unexpected character '" + std::string(1, rest[0]) +
                "' after patch version number");
  }
  // Only the first '+' splits. "1.2.3-rc.1+b-7" gives pre-release "rc.1" and build "b-7", while a
  // second '+' fails as an unexpected character in build metadata.
  size_t plus = rest.find('+');
  if (rest[0] == '-') {
    std::string_view pre = rest.substr(1, plus == std::string_view::npos ? rest.npos : plus - 1);
    // An empty segment, as in "1.0.0-" or "1.0.0-a..b", fails before anything is stored.
    if (auto ok = check_identifiers(pre, "pre-release", true); !ok) return fail(ok.error());
    v.pre_release = std::string(pre);
  }
  if (plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (auto ok = check_identifiers(build, "build metadata", false); !ok) return fail(ok.error());
    v.build_metadata = std::string(build);
  }
  return v;
}

std::string to_string(const SemVer& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  // Parsing never stores an empty suffix, so an empty string here means the suffix is absent.
  if (!version.pre_release.empty()) out += "-" + version.pre_release;
  if (!version.build_metadata.empty()) out += "+" + version.build_metadata;
  return out;
}

}  // namespace lunvor::config
