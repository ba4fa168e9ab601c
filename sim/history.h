// The latest entries of a record the simulated board keeps for its tests (commands, host
// mistakes, reset edges) while it runs for as long as the program does: a ring of fixed size.
//
// Entries keep the number they had when recorded (0 is the first entry ever), so a reader marks
// where the record stands (`size()`) and later reads what came after, as from a vector that only
// grows. Entries older than the latest `capacity()` are forgotten; reading one, or one not yet
// recorded, throws std::out_of_range instead of returning something else.
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim {

template <typename T>
class History {
 public:
  // Walks entries by their number; dereferencing a forgotten entry throws.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const History* history, size_t n) : history_(history), n_(n) {}

    reference operator*() const { return (*history_)[n_]; }
    pointer operator->() const { return &(*history_)[n_]; }
    reference operator[](difference_type d) const { return *(*this + d); }
    const_iterator& operator++() { return *this += 1; }
    const_iterator operator++(int) { return std::exchange(*this, *this + 1); }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) { return std::exchange(*this, *this - 1); }
    const_iterator& operator+=(difference_type d) {
      n_ = static_cast<size_t>(static_cast<difference_type>(n_) + d);
      return *this;
    }
    const_iterator& operator-=(difference_type d) { return *this += -d; }
    friend const_iterator operator+(const_iterator i, difference_type d) { return i += d; }
    friend const_iterator operator+(difference_type d, const_iterator i) { return i += d; }
    friend const_iterator operator-(const_iterator i, difference_type d) { return i -= d; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.n_) - static_cast<difference_type>(b.n_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.n_ == b.n_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.n_ <=> b.n_;
    }

   private:
    const History* history_ = nullptr;
    size_t n_ = 0;
  };

  // `capacity`: at least 1.
  explicit History(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

  void push_back(T entry) {
    if (ring_.size() < capacity_) {
      ring_.push_back(std::move(entry));
    } else {
      ring_[count_ % capacity_] = std::move(entry);
    }
    ++count_;
  }

  // Entries ever recorded; the latest has number size() - 1.
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t capacity() const { return capacity_; }
  // The number of the oldest entry still kept.
  size_t first() const { return count_ - ring_.size(); }

  const T& operator[](size_t n) const {
    if (n >= count_ || n < first()) {
      throw std::out_of_range("entry " + std::to_string(n) + " of a record that keeps entries " +
                              std::to_string(first()) + " to " + std::to_string(count_) +
                              " (exclusive)");
    }
    return ring_[n % capacity_];
  }
  const T& back() const { return (*this)[count_ - 1]; }

  // From entry 0, as a vector that only grows would be walked; begin_kept() from the oldest
  // entry still kept.
  const_iterator begin() const { return {this, 0}; }
  const_iterator begin_kept() const { return {this, first()}; }
  const_iterator end() const { return {this, count_}; }

 private:
  size_t capacity_;
  size_t count_ = 0;
  std::vector<T> ring_;  // entry n at n % capacity_
};

}  // namespace sim
