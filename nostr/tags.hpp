#pragma once
// The tags of an event, held compactly: every element's bytes back to back in one
// buffer with end offsets, so an event with millions of tags costs a few bytes per
// element instead of a string and a vector each. Read through views.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace nostr {

// One tag as built by hand: its first element is the tag name.
using EventTag = std::vector<std::string>;

// A random-access iterator over positions of an owner that hands out values by index.
// `Access::at(owner, index)` gives the value at an index.
template <typename Owner, typename Value, typename Access>
class IndexIterator {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;

  IndexIterator() = default;
  IndexIterator(const Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
  Value operator*() const { return Access::at(owner_, index_); }
  Value operator[](difference_type n) const { return Access::at(owner_, index_ + n); }
  IndexIterator& operator++() {
    ++index_;
    return *this;
  }
  IndexIterator operator++(int) {
    auto old = *this;
    ++index_;
    return old;
  }
  IndexIterator& operator--() {
    --index_;
    return *this;
  }
  IndexIterator operator--(int) {
    auto old = *this;
    --index_;
    return old;
  }
  IndexIterator& operator+=(difference_type n) {
    index_ += n;
    return *this;
  }
  IndexIterator& operator-=(difference_type n) {
    index_ -= n;
    return *this;
  }
  friend IndexIterator operator+(IndexIterator it, difference_type n) { return it += n; }
  friend IndexIterator operator+(difference_type n, IndexIterator it) { return it += n; }
  friend IndexIterator operator-(IndexIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.index_ == b.index_; }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.index_ <=> b.index_; }

private:
  const Owner* owner_ = nullptr;
  std::size_t index_ = 0;
};

class Tags {
public:
  // One tag: a view into its Tags, valid while that is not changed.
  class Tag {
  public:
    struct ElementAt {
      static std::string_view at(const Tags* tags, std::size_t i) { return tags->element(i); }
    };
    using iterator = IndexIterator<Tags, std::string_view, ElementAt>;
    using const_iterator = iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    Tag(const Tags* tags, std::size_t first, std::size_t last) : tags_(tags), first_(first), last_(last) {}
    std::size_t size() const { return last_ - first_; }
    bool empty() const { return first_ == last_; }
    std::string_view operator[](std::size_t i) const { return tags_->element(first_ + i); }
    iterator begin() const { return iterator(tags_, first_); }
    iterator end() const { return iterator(tags_, last_); }
    // An owning copy.
    EventTag to_vector() const { return EventTag(begin(), end()); }

    friend bool operator==(const Tag& a, const Tag& b);
    friend bool operator==(const Tag& a, const EventTag& b);

  private:
    const Tags* tags_;
    std::size_t first_;
    std::size_t last_;
  };

  struct TagAt {
    static Tag at(const Tags* tags, std::size_t i) { return (*tags)[i]; }
  };
  using iterator = IndexIterator<Tags, Tag, TagAt>;
  using const_iterator = iterator;
  using value_type = Tag;
  using size_type = std::size_t;

  Tags() = default;
  Tags(std::initializer_list<EventTag> tags) { assign(tags.begin(), tags.end()); }
  Tags(const std::vector<EventTag>& tags) { assign(tags.begin(), tags.end()); }
  Tags& operator=(std::initializer_list<EventTag> tags) {
    clear();
    assign(tags.begin(), tags.end());
    return *this;
  }
  Tags& operator=(const std::vector<EventTag>& tags) {
    clear();
    assign(tags.begin(), tags.end());
    return *this;
  }

  std::size_t size() const { return tag_ends_.size(); }
  bool empty() const { return tag_ends_.empty(); }
  Tag operator[](std::size_t i) const { return Tag(this, i == 0 ? 0 : tag_ends_[i - 1], tag_ends_[i]); }
  Tag at(std::size_t i) const;
  Tag back() const { return (*this)[size() - 1]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }
  // Owning copies of every tag.
  std::vector<EventTag> to_vector() const;

  void clear();
  // Room for this many tags, elements and bytes of text, so that a reader that counted
  // them first fills without growing.
  void reserve(std::size_t tags, std::size_t elements, std::size_t bytes);
  // Builds a tag at the end: elements first, then end_tag. The total stays below 4 GiB.
  void push_element(std::string_view text);
  // Extends the element pushed last (a reader appending a decoded string).
  std::string& element_buffer() { return bytes_; }
  void end_element();
  void end_tag();
  void push_back(const EventTag& tag);
  void push_back(const Tag& tag);
  void pop_back();

  friend bool operator==(const Tags& a, const Tags& b) {
    return a.bytes_ == b.bytes_ && a.ends_ == b.ends_ && a.tag_ends_ == b.tag_ends_;
  }
  friend bool operator==(const Tags& a, const std::vector<EventTag>& b);

private:
  template <typename It>
  void assign(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  std::string_view element(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

  std::string bytes_;                    // every element's text, back to back
  std::vector<std::uint32_t> ends_;      // end offset in bytes_ of each element
  std::vector<std::uint32_t> tag_ends_;  // end index in ends_ of each tag
};

}  // namespace nostr
