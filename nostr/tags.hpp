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

class Tags {
public:
  // One tag: a view into its Tags, valid while that is not changed.
  class Tag {
  public:
    class iterator {
    public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::string_view;

      iterator() = default;
      iterator(const Tags* tags, std::size_t element) : tags_(tags), element_(element) {}
      std::string_view operator*() const { return tags_->element(element_); }
      std::string_view operator[](difference_type n) const { return tags_->element(element_ + n); }
      iterator& operator++() { ++element_; return *this; }
      iterator operator++(int) { auto old = *this; ++element_; return old; }
      iterator& operator--() { --element_; return *this; }
      iterator operator--(int) { auto old = *this; --element_; return old; }
      iterator& operator+=(difference_type n) { element_ += n; return *this; }
      iterator& operator-=(difference_type n) { element_ -= n; return *this; }
      friend iterator operator+(iterator it, difference_type n) { return it += n; }
      friend iterator operator+(difference_type n, iterator it) { return it += n; }
      friend iterator operator-(iterator it, difference_type n) { return it -= n; }
      friend difference_type operator-(const iterator& a, const iterator& b) {
        return static_cast<difference_type>(a.element_) - static_cast<difference_type>(b.element_);
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.element_ == b.element_; }
      friend auto operator<=>(const iterator& a, const iterator& b) { return a.element_ <=> b.element_; }

    private:
      const Tags* tags_ = nullptr;
      std::size_t element_ = 0;
    };
    using const_iterator = iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    Tag(const Tags* tags, std::size_t first, std::size_t last) : tags_(tags), first_(first), last_(last) {}
    std::size_t size() const { return last_ - first_; }
    bool empty() const { return first_ == last_; }
    std::string_view operator[](std::size_t i) const { return tags_->element(first_ + i); }
    iterator begin() const { return {tags_, first_}; }
    iterator end() const { return {tags_, last_}; }
    // An owning copy.
    EventTag to_vector() const { return EventTag(begin(), end()); }

    friend bool operator==(const Tag& a, const Tag& b);
    friend bool operator==(const Tag& a, const EventTag& b);

  private:
    const Tags* tags_;
    std::size_t first_;
    std::size_t last_;
  };

  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Tag;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Tag;

    iterator() = default;
    iterator(const Tags* tags, std::size_t tag) : tags_(tags), tag_(tag) {}
    Tag operator*() const { return (*tags_)[tag_]; }
    Tag operator[](difference_type n) const { return (*tags_)[tag_ + n]; }
    iterator& operator++() { ++tag_; return *this; }
    iterator operator++(int) { auto old = *this; ++tag_; return old; }
    iterator& operator--() { --tag_; return *this; }
    iterator operator--(int) { auto old = *this; --tag_; return old; }
    iterator& operator+=(difference_type n) { tag_ += n; return *this; }
    iterator& operator-=(difference_type n) { tag_ -= n; return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.tag_) - static_cast<difference_type>(b.tag_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.tag_ == b.tag_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.tag_ <=> b.tag_; }

  private:
    const Tags* tags_ = nullptr;
    std::size_t tag_ = 0;
  };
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
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }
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
