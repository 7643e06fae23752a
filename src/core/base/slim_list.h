// SlimList: a growing list of plain values (pointers) that costs one pointer while it is empty.
// Every container action has a list of children and nearly all of them stay empty; a
// std::vector would take three pointers in each step of a scenario. One block holds the count,
// the room and the values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

template <typename T>
class SlimList {
  static_assert(std::is_trivially_copyable_v<T>, "the values are moved as bytes");

 public:
  SlimList() = default;
  SlimList(const SlimList&) = delete;
  SlimList& operator=(const SlimList&) = delete;
  SlimList(SlimList&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
  SlimList& operator=(SlimList&& other) noexcept {
    if (this != &other) {
      std::free(m_block);
      m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
  }
  ~SlimList() { std::free(m_block); }

  size_t size() const { return m_block ? m_block->size : 0; }
  bool empty() const { return size() == 0; }
  T* begin() { return m_block ? Items() : nullptr; }
  T* end() { return begin() + size(); }
  const T* begin() const { return m_block ? Items() : nullptr; }
  const T* end() const { return begin() + size(); }
  T& operator[](size_t i) { return Items()[i]; }
  const T& operator[](size_t i) const { return Items()[i]; }
  T& at(size_t i) {
    if (i >= size()) throw std::out_of_range("list index out of range");
    return Items()[i];
  }
  const T& at(size_t i) const { return const_cast<SlimList*>(this)->at(i); }

  void push_back(T value) {
    const uint32_t count = static_cast<uint32_t>(size());
    if (m_block == nullptr || count == m_block->capacity) Grow(count == 0 ? 1 : count * 2);
    Items()[count] = value;
    m_block->size = count + 1;
  }
  void clear() {
    std::free(m_block);
    m_block = nullptr;
  }

 private:
  struct Block {
    uint32_t size;
    uint32_t capacity;
  };
  static constexpr size_t kHead = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);

  T* Items() const { return reinterpret_cast<T*>(reinterpret_cast<char*>(m_block) + kHead); }
  void Grow(uint32_t capacity) {
    void* grown = std::realloc(m_block, kHead + sizeof(T) * capacity);
    if (grown == nullptr) throw std::bad_alloc();
    const bool fresh = m_block == nullptr;
    m_block = static_cast<Block*>(grown);
    if (fresh) m_block->size = 0;
    m_block->capacity = capacity;
  }

  Block* m_block = nullptr;
};
