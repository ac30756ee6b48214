/*
 * Parses URL text into a `Url` and serialises its parts back out. `parse` cleans the input and
 * hands it to `Parser`, a state machine that reads one byte per step and writes scheme, userinfo,
 * host, port, path, query and fragment directly into the target `Url`, copying fields from an
 * optional base. Hosts go through `parse_host`, and path, query and fragment bytes are
 * percent-encoded as they arrive. `set_pathname` runs the same parser on a copy, starting in the
 * path start state. The `Url` accessors and `Origin` build their strings from the stored fields.
 */
#include "url/url.hpp"

#include "url/idna.hpp"
#include "url/percent.hpp"

namespace url {

namespace {

// `at()` returns this for any index outside the input. The loop also runs one step past the last
// byte, so every state gets to see the end of input once.
constexpr int kEof = -1;

std::unexpected<ParseError> fail(ParseErrorKind kind) { return std::unexpected(ParseError{kind}); }

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII-only case folding, enough to match the encoded dot "%2e" in either case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A path segment of "." or its encoded form means "stay".
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// ".." with either dot encoded means "go up one segment".
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// "C:/x" and "C|" count, but "C:x" does not, so a drive letter must be followed by the end or a
// delimiter.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Leading and trailing C0 controls and spaces go, as do all tabs and
// newlines; ill-formed UTF-8 becomes U+FFFD so that later steps only see
// scalar values.
std::string prepare_input(std::string_view input, bool trim) {
  // Only a full parse trims; `set_pathname` keeps edge spaces and controls.
  if (trim) {
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
  }
  std::string out;
  out.reserve(input.size());
  bool ascii = true;
  for (char c : input) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    out.push_back(c);
  }
  // Pure ASCII cannot be ill-formed UTF-8, so the decode round trip is skipped.
  if (ascii) return out;
  std::string clean;
  clean.reserve(out.size());
  for (char32_t cp : detail::utf8_decode(out)) detail::append_utf8(clean, cp);
  return clean;
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The basic URL parser as a state machine over the prepared input. Only the
// path start state is ever used as an override (for set_pathname).
class Parser {
public:
  Parser(std::string input, const Url* base, Url& url, std::optional<State> override_state)
      : input_(std::move(input)), base_(base), url_(url), override_(override_state) {}

  // Deliberately one function: each case is one state of the WHATWG basic URL parser,
  // in its order, sharing the buffer and flags as the algorithm does; splitting it
  // would hide the correspondence that makes it checkable against the standard.
  // NOLINTNEXTLINE(readability-function-size)
  [[nodiscard]] std::expected<void, ParseError> run() {
    // An override starts the machine partway through, so the scheme and authority states are never
    // entered.
    State state = override_.value_or(State::SchemeStart);
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    // A state that sets a new state and decrements `pointer_` makes the loop's increment hand the
    // same byte to that new state.
    for (pointer_ = 0;; ++pointer_) {
      const int c = at(pointer_);
      switch (state) {
        case State::SchemeStart:
          if (is_ascii_alpha(c)) {
            buffer.push_back(ascii_lower(static_cast<char>(c)));
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            // With no leading letter, the input is treated as a relative reference.
            --pointer_;
          }
          break;

        case State::Scheme:
          if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(ascii_lower(static_cast<char>(c)));
          } else if (c == ':') {
            // The scheme is stored lowercased, so the `special()` and `default_port` checks below
            // match "HTTP:" as well.
            url_.scheme_ = std::move(buffer);
            buffer.clear();
            if (url_.scheme_ == "file") {
              state = State::File;
            } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
              state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(pointer_ + 1) == '/') {
              state = State::PathOrAuthority;
              ++pointer_;
            } else {
              // A non-special scheme without a following '/', as in "mailto:a", gets an opaque
              // path.
              url_.opaque_path_ = std::string();
              state = State::OpaquePath;
            }
          } else {
            buffer.clear();
            state = State::NoScheme;
            // The scheme guess was wrong, as in "a?b", so parsing restarts from byte 0 after the
            // increment.
            pointer_ = -1;
          }
          break;

        case State::NoScheme:
          if (base_ == nullptr) return fail(ParseErrorKind::RelativeUrlWithoutBase);
          // A base with an opaque path can only resolve a fragment-only reference, which keeps the
          // base's path and query.
          if (base_->has_opaque_path()) {
            if (c != '#') return fail(ParseErrorKind::RelativeUrlWithCannotBeABaseBase);
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = base_->opaque_path_;
            url_.query_ = base_->query_;
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (base_->scheme_ != "file") {
            state = State::Relative;
            --pointer_;
          } else {
            state = State::File;
            --pointer_;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          if (c == '/' && at(pointer_ + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++pointer_;
          } else {
            state = State::Relative;
            --pointer_;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --pointer_;
          }
          break;

        case State::Relative:
          // Anything other than a leading slash inherits the base's authority and path.
          url_.scheme_ = base_->scheme_;
          if (c == '/' || (special() && c == '\\')) {
            state = State::RelativeSlash;
          } else {
            url_.username_ = base_->username_;
            url_.password_ = base_->password_;
            url_.host_ = base_->host_;
            url_.port_ = base_->port_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query_.reset();
              // "x" against a base path "/a/b" drops "b", and the Path state then appends "x",
              // giving "/a/x".
              shorten_path();
              state = State::Path;
              --pointer_;
            }
          }
          break;

        case State::RelativeSlash:
          if (special() && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            url_.username_ = base_->username_;
            url_.password_ = base_->password_;
            url_.host_ = base_->host_;
            url_.port_ = base_->port_;
            state = State::Path;
            --pointer_;
          }
          break;

        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && at(pointer_ + 1) == '/') {
            ++pointer_;
          } else {
            --pointer_;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --pointer_;
          }
          break;

        case State::Authority:
          if (c == '@') {
            // A second '@' means the previous one was part of the userinfo, so it is put back,
            // encoded, ahead of this chunk.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // Only the first ':' splits the username from the password; any later colons stay in
              // the password.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              std::string& target = password_token_seen ? url_.password_ : url_.username_;
              percent_encode_append(target, std::string_view(&b, 1), EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return fail(ParseErrorKind::EmptyHost);
            // Rewinds to the first byte of the host text. For "u@h/", the pointer at '/' moves
            // back two to '@', and the increment then lands on 'h'.
            pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Host:
          // Colons inside an IPv6 literal are not port separators.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail(ParseErrorKind::EmptyHost);
            auto host = parse_host(buffer, special());
            if (!host) return std::unexpected(host.error());
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --pointer_;
            if (special() && buffer.empty()) return fail(ParseErrorKind::EmptyHost);
            auto host = parse_host(buffer, special());
            if (!host) return std::unexpected(host.error());
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Port:
          if (is_ascii_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // The range is checked after each digit, so the value cannot overflow however many
                // digits there are. Leading zeros are accepted: "0080" is 80.
                if (port > 65535) return fail(ParseErrorKind::InvalidPortNumber);
              }
              auto def = default_port(url_.scheme_);
              if (def && *def == port) {
                url_.port_.reset();
              } else {
                url_.port_ = static_cast<std::uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::PathStart;
            --pointer_;
          } else {
            // Any other byte, as in "h:8a", fails the parse.
            return fail(ParseErrorKind::InvalidPortNumber);
          }
          break;

        case State::File:
          url_.scheme_ = "file";
          // A file URL always has a host, empty unless one is parsed later.
          url_.host_ = Host{HostKind::Empty, {}};
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query_.reset();
              // "C:/x" against a file base starts a new drive path instead of resolving against
              // the base path.
              if (!starts_with_windows_drive_letter(rest(pointer_))) {
                shorten_path();
              } else {
                url_.path_.clear();
              }
              state = State::Path;
              --pointer_;
            }
          } else {
            state = State::Path;
            --pointer_;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base_ != nullptr && base_->scheme_ == "file") {
              url_.host_ = base_->host_;
              // A rooted path without its own drive inherits the drive segment from the base.
              if (!starts_with_windows_drive_letter(rest(pointer_)) && !base_->path_.empty() &&
                  is_normalized_windows_drive_letter(base_->path_.front())) {
                url_.path_.push_back(base_->path_.front());
              }
            }
            state = State::Path;
            --pointer_;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            if (is_windows_drive_letter(buffer)) {
              // "file://C:/" names a drive, not a host; the buffer becomes
              // the first path segment.
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host_ = Host{HostKind::Empty, {}};
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer, true);
              if (!host) return std::unexpected(host.error());
              // For file URLs "localhost" is stored as an empty host.
              if (host->text == "localhost") *host = Host{HostKind::Empty, {}};
              url_.host_ = std::move(*host);
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::PathStart:
          if (special()) {
            state = State::Path;
            // For special schemes, a leading slash or backslash is consumed so that no empty first
            // segment is created.
            if (c != '/' && c != '\\') --pointer_;
          } else if (!override_ && c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (!override_ && c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --pointer_;
          } else if (override_ && !url_.host_) {
            // When set from an empty pathname with no host, one empty segment is kept, giving "/".
            url_.path_.emplace_back();
          }
          break;

        case State::Path:
          if (c == kEof || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
            const bool slash = c == '/' || (special() && c == '\\');
            // "/a/b/.." shortens to ["a"], and because no slash follows an empty segment is
            // pushed, giving "/a/".
            if (is_double_dot(buffer)) {
              shorten_path();
              if (!slash) url_.path_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.path_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // A leading drive such as "c|" is normalised to "c:".
              if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
              url_.path_.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?') {
              url_.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            }
          } else {
            char b = static_cast<char>(c);
            percent_encode_append(buffer, std::string_view(&b, 1), EncodeSet::Path);
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c == ' ') {
            // A space right before the query or fragment would be lost when
            // those are removed, so it is written encoded there.
            const int next = at(pointer_ + 1);
            *url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
          } else if (c != kEof) {
            char b = static_cast<char>(c);
            percent_encode_append(*url_.opaque_path_, std::string_view(&b, 1), EncodeSet::C0Control);
          }
          break;

        case State::Query:
          if (c == '#' || c == kEof) {
            // The query is gathered first and encoded as a whole when it ends; special schemes use
            // the wider SpecialQuery set.
            percent_encode_append(*url_.query_, buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Fragment:
          if (c != kEof) {
            char b = static_cast<char>(c);
            percent_encode_append(*url_.fragment_, std::string_view(&b, 1), EncodeSet::Fragment);
          }
          break;
      }
      // Stops once the end-of-input step has been handled.
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return {};
  }

private:
  // Returning the byte as unsigned means values at or above 0x80 can never equal `kEof`.
  int at(std::ptrdiff_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= input_.size()) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }

  std::string_view rest(std::ptrdiff_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= input_.size()) return {};
    return std::string_view(input_).substr(static_cast<std::size_t>(i));
  }

  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    auto& path = url_.path_;
    // A lone file drive letter such as "C:" is never removed by "..".
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path.front())) return;
    if (!path.empty()) path.pop_back();
  }

  std::string input_;
  // May be null. The states that read it are reached only after a non-null base has been checked.
  const Url* base_;
  // Fields are written here as parsing goes, so a failed run can leave the target partly filled.
  Url& url_;
  std::optional<State> override_;
  // Signed, because rewinds can take it to -1 before the loop increments it.
  std::ptrdiff_t pointer_ = 0;
};

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  Url url;
  // Parses into a local `Url`, which is returned only when `run` succeeds.
  Parser parser(prepare_input(input, true), base, url, std::nullopt);
  auto result = parser.run();
  if (!result) return std::unexpected(result.error());
  return url;
}

// Returns an empty view when there is no host.
std::string_view Url::hostname() const { return host_ ? std::string_view(host_->text) : std::string_view(); }

std::string Url::host() const {
  if (!host_) return {};
  std::string out = host_->text;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // An empty query gives "", while `href` still writes a bare "?".
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

Origin Url::origin() const {
  // A blob URL takes the origin of the URL in its path, but only when that URL is http or https.
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    // Only these schemes have a tuple origin; the rest, file included, get a default `Origin`.
    return Origin{false, scheme_, host_ ? host_->text : std::string(), port_};
  }
  return Origin{};
}

void Url::set_pathname(std::string_view input) {
  // URLs with an opaque path keep their path unchanged.
  if (opaque_path_) return;
  // Working on a copy means `*this` changes only when the run succeeds.
  Url updated = *this;
  updated.path_.clear();
  Parser parser(prepare_input(input, false), nullptr, updated, State::PathStart);
  // Parsing from the path start state cannot fail.
  if (parser.run()) *this = std::move(updated);
}

bool Origin::same_origin(const Origin& other) const {
  // An opaque origin matches nothing, not even itself.
  if (opaque || other.opaque) return false;
  return scheme == other.scheme && host == other.host && port == other.port;
}

std::string Origin::serialization() const {
  // Opaque origins serialise as "null".
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

}  // namespace url
