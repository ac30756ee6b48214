#pragma once
// Holders for secret material (keys, shared secrets, derived keys). Every secret the
// library keeps lives in one of these, so that it is wiped when it goes away and never
// copied by accident.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace nostr {

// Overwrites memory in a way the compiler may not remove.
void wipe_memory(void* data, std::size_t size);

// A trivially copyable value wiped on destruction. Move-only: a move wipes the source,
// and a copy is the explicit call copy().
template <class T>
  requires std::is_trivially_copyable_v<T>
class Secret {
public:
  Secret() = default;  // all zero
  // Takes the value and wipes the source.
  explicit Secret(T&& value) : value_(value) { wipe_memory(&value, sizeof value); }
  // Copies the value; the source stays the caller's to wipe.
  explicit Secret(const T& value) : value_(value) {}

  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : value_(other.value_) { other.wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      value_ = other.value_;
      other.wipe();
    }
    return *this;
  }
  ~Secret() { wipe(); }

  // The deliberate copy.
  [[nodiscard]] Secret copy() const { return Secret(value_); }

  T& value() { return value_; }
  const T& value() const { return value_; }
  void wipe() { wipe_memory(&value_, sizeof value_); }

private:
  T value_{};
};

template <std::size_t N>
using SecretBytes = Secret<std::array<std::uint8_t, N>>;

// The 32 bytes of a secp256k1 secret key.
using SecretKey = SecretBytes<32>;

}  // namespace nostr
