/*
 * Holds the out-of-line parts of Tags: checked access, owning copies, building and removing tags
 * in the packed form, and comparison with hand-built tags. Element ends are 32-bit offsets into
 * bytes_, and tag ends are element counts. A tag is therefore built by calling push_element or
 * end_element once per element, then end_tag.
 */
#include "nostr/tags.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace nostr {
namespace {

// Ends are stored as uint32_t, so throwing here keeps a size past 4 GiB from being truncated
// silently into a wrong offset.
std::uint32_t checked_offset(std::size_t n) {
  // Relay messages are far below this; hand-built tags never come near it.
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("tags above 4 GiB");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

bool operator==(const Tags::Tag& a, const Tags::Tag& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool operator==(const Tags::Tag& a, const EventTag& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool operator==(const Tags& a, const std::vector<EventTag>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Tags::Tag& x, const EventTag& y) { return x == y; });
}

Tags::Tag Tags::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("Tags::at");
  return (*this)[i];
}

std::vector<EventTag> Tags::to_vector() const {
  std::vector<EventTag> out;
  out.reserve(size());
  for (const Tag tag : *this) out.push_back(tag.to_vector());
  return out;
}

void Tags::clear() {
  bytes_.clear();
  ends_.clear();
  tag_ends_.clear();
}

void Tags::reserve(std::size_t tags, std::size_t elements, std::size_t bytes) {
  tag_ends_.reserve(tags);
  ends_.reserve(elements);
  bytes_.reserve(bytes);
}

void Tags::push_element(std::string_view text) {
  bytes_.append(text);
  end_element();
}

void Tags::end_element() { ends_.push_back(checked_offset(bytes_.size())); }

void Tags::end_tag() { tag_ends_.push_back(checked_offset(ends_.size())); }

void Tags::push_back(const EventTag& tag) {
  for (const std::string& element : tag) push_element(element);
  end_tag();
}

void Tags::push_back(const Tag& tag) {
  // The view may point into this very object: copy first.
  const EventTag copy = tag.to_vector();
  push_back(copy);
}

// Example: the tags ["a","x"] and ["b"] give bytes "axb", ends {1,2,3} and tag_ends {2,3}. Popping
// leaves tag_ends {2}, cuts ends to 2 entries, and cuts bytes to ends[1] = 2, which is "ax".
void Tags::pop_back() {
  tag_ends_.pop_back();
  const std::size_t elements = tag_ends_.empty() ? 0 : tag_ends_.back();
  ends_.resize(elements);
  bytes_.resize(elements == 0 ? 0 : ends_.back());
}

}  // namespace nostr
