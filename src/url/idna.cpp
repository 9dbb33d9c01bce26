// Domain to ASCII through ICU's UTS #46 implementation, with the options the
// URL Standard gives for a non-strict parse.

#include <unicode/uidna.h>

#include "base/text.h"
#include "url/host.h"

namespace lunvor::url::detail {
namespace {

constexpr std::string_view kIdnaFailure = "invalid international domain name";

/// ICU always applies the hyphen rules and the DNS length checks; the URL
/// Standard runs ToASCII with CheckHyphens and VerifyDnsLength off, so these
/// error bits do not count.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

/// The processor is immutable once opened, so one instance serves every
/// thread. Null when ICU cannot open it (then every IDN fails).
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

/// True when `domain` is ASCII and no label starts with "xn--" in any case:
/// ToASCII then only lower-cases, so ICU is not needed.
bool is_plain_ascii(std::string_view domain) {
  for (unsigned char c : domain) {
    if (c >= 0x80) return false;
  }
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (text::ascii_istarts_with(domain.substr(start, dot - start), "xn--")) return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

Result<std::string> uts46_to_ascii(std::string_view domain) {
  // ICU takes a signed 32-bit length; a longer host cannot be a valid one.
  if (domain.size() > 0x3FFFFFFF) return fail(std::string(kIdnaFailure));
  const UIDNA* idna = uts46();
  if (idna == nullptr) return fail(std::string(kIdnaFailure));
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
      return fail(std::string(kIdnaFailure));
    }
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return fail(std::string(kIdnaFailure));
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

Result<std::string> domain_to_ascii(std::string_view domain_utf8) {
  // ICU takes a signed 32-bit length; a longer host cannot be a valid one.
  if (domain_utf8.size() > 0x3FFFFFFF) return fail(std::string(kIdnaFailure));
  std::string result;
  if (is_plain_ascii(domain_utf8)) {
    result = text::ascii_lower(domain_utf8);
  } else {
    result = LUNVOR_TRY(uts46_to_ascii(domain_utf8));
  }
  if (result.empty()) return fail(std::string(kIdnaFailure));
  for (unsigned char c : result) {
    if (is_forbidden_domain_code_point(c)) return fail("invalid domain character");
  }
  return result;
}

}  // namespace lunvor::url::detail
