/*
 * Checks the form of an owner-attestation tag given as JSON text. parse_auth_tag requires a
 * four-element array of strings and checks, in order, the literal name, a 64-digit lowercase-hex
 * owner key, the conditions and a 128-digit lowercase-hex signature; it stops at the first
 * failure. Conditions are split on '&' into clauses. Each clause must start with one of three
 * prefixes followed by a decimal, which parse_bounded_decimal checks against that prefix's
 * ceiling.
 */
#include "sdk/nip_oa.hpp"

#include <algorithm>
#include <string>

#include "json/debug_quote.hpp"
#include "json/reader.hpp"

namespace vrim_sdk {

namespace {

std::unexpected<SdkError> malformed(std::string text) {
  return std::unexpected(SdkError(SdkError::MalformedInput{std::move(text)}));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII whitespace as the conditions see it: no vertical tab.
bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

[[nodiscard]] std::expected<void, SdkError> parse_clause(std::string_view clause) {
  if (clause.empty()) return malformed("empty clause in conditions (leading/trailing/double '&')");
  constexpr std::string_view kind = "kind=";
  constexpr std::string_view before = "created_at<";
  constexpr std::string_view after = "created_at>";
  constexpr std::uint64_t max_kind = 65535;
  constexpr std::uint64_t max_time = 4294967295;
  // Each branch overwrites this; afterwards only a possible error is used and the parsed number is
  // discarded.
  std::expected<std::uint64_t, SdkError> value = 0;
  if (clause.starts_with(kind)) {
    // The kind clause is reported under the bare name "kind", while the time clauses use their
    // whole prefix, such as "created_at<", in messages.
    value = parse_bounded_decimal("kind", clause.substr(kind.size()), max_kind);
  } else if (clause.starts_with(before)) {
    value = parse_bounded_decimal(before, clause.substr(before.size()), max_time);
  } else if (clause.starts_with(after)) {
    value = parse_bounded_decimal(after, clause.substr(after.size()), max_time);
  } else {
    return malformed("unsupported clause: " + json::debug_quote(clause));
  }
  if (!value) return std::unexpected(value.error());
  return {};
}

}  // namespace

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::expected<std::uint64_t, SdkError> parse_bounded_decimal(std::string_view name, std::string_view text,
                                                             std::uint64_t max) {
  const std::string prefix(name);
  // A single character, even "0", skips these checks. Longer text must not start with '0', so "0"
  // passes and "07" fails.
  if (text.size() != 1) {
    if (text.empty()) return malformed(prefix + " value must not be empty");
    if (text.front() == '0') return malformed(prefix + " value has leading zero: " + json::debug_quote(text));
  }
  if (!std::all_of(text.begin(), text.end(), is_digit))
    return malformed(prefix + " value is not a valid decimal: " + json::debug_quote(text));
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This stops before value * 10 + digit would pass UINT64_MAX, so a 25-digit string is reported
    // as too large rather than wrapping to a small number that the max check would accept.
    if (value > (UINT64_MAX - digit) / 10)
      return malformed(prefix + " value out of range: number too large to fit in target type");
    value = value * 10 + digit;
  }
  // Example: "kind=65536" parses to 65536 and fails here with the range [0, 65535].
  if (value > max) {
    return malformed(prefix + " value " + std::to_string(value) + " out of range [0, " + std::to_string(max) + "]");
  }
  return value;
}

std::expected<void, SdkError> parse_conditions(std::string_view conditions) {
  // Empty conditions mean no clauses and are accepted. An empty piece between '&' characters is
  // still rejected in parse_clause.
  if (conditions.empty()) return {};
  // The whole text is looked at before any clause.
  if (std::any_of(conditions.begin(), conditions.end(), is_ascii_whitespace))
    return malformed("conditions must not contain whitespace");
  std::size_t start = 0;
  while (true) {
    // Example: "kind=1&created_at>5" yields the clauses "kind=1" and "created_at>5". A trailing
    // '&' leaves an empty final clause, which parse_clause rejects.
    const std::size_t amp = conditions.find('&', start);
    const std::string_view clause =
        conditions.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (auto r = parse_clause(clause); !r) return r;
    if (amp == std::string_view::npos) return {};
    start = amp + 1;
  }
}

std::expected<nostr::EventTag, SdkError> parse_auth_tag(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed) return malformed("invalid JSON: " + parsed.error().to_string());
  const json::Array* array = parsed->as_array();
  if (array == nullptr) return malformed("auth tag must be a JSON array");
  if (array->size() != 4) return malformed("auth tag must have 4 elements, got " + std::to_string(array->size()));

  const std::string* name = (*array)[0].as_string();
  if (name == nullptr) return malformed("element 0 must be a string");
  // The comparison is exact and case-sensitive, so "Auth" fails.
  if (*name != "auth") return malformed("first element must be \"auth\", got \"" + *name + "\"");

  const std::string* owner = (*array)[1].as_string();
  if (owner == nullptr) return malformed("element 1 (owner pubkey) must be a string");
  if (owner->size() != 64 || !is_lower_hex(*owner))
    return malformed("owner pubkey must be 64 hex chars, got " + json::debug_quote(*owner));

  const std::string* conditions = (*array)[2].as_string();
  if (conditions == nullptr) return malformed("element 2 (conditions) must be a string");
  if (auto r = parse_conditions(*conditions); !r) return std::unexpected(r.error());

  const std::string* signature = (*array)[3].as_string();
  if (signature == nullptr) return malformed("element 3 (signature) must be a string");
  if (signature->size() != 128 || !is_lower_hex(*signature))
    return malformed("signature must be 128 hex chars, got length " + std::to_string(signature->size()));

  // The conditions are only validated here, so all four strings go out byte for byte as they came
  // in.
  return nostr::EventTag{"auth", *owner, *conditions, *signature};
}

}  // namespace vrim_sdk
