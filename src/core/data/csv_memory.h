// Memory for the per-line arrays of a CSV data set. A data set of a million lines holds tens
// of megabytes that are written once, line after line; taken from the heap a page at a time,
// the first touch of every 4 KiB page costs a page fault, and on a virtual machine such a
// fault can cost more than reading and splitting the lines that fill the page. Blocks of
// 256 KiB and more are therefore mapped on their own, in whole 2 MiB pages marked for huge
// pages (the system takes them when it has them, small pages otherwise); smaller ones come
// from the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

void* CsvAllocateBulk(size_t bytes);
void CsvFreeBulk(void* block, size_t bytes);

template <typename T>
struct CsvBulkAllocator {
  using value_type = T;
  CsvBulkAllocator() = default;
  template <typename U>
  CsvBulkAllocator(const CsvBulkAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(CsvAllocateBulk(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) { CsvFreeBulk(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const CsvBulkAllocator<U>&) const {
    return true;
  }
};

// A buffer of bytes that are not initialised: only the pages written to are ever taken.
class CsvBulkBytes {
 public:
  CsvBulkBytes() = default;
  CsvBulkBytes(const CsvBulkBytes&) = delete;
  CsvBulkBytes& operator=(const CsvBulkBytes&) = delete;
  ~CsvBulkBytes() { Reset(0); }
  // Drops the bytes held and makes room for `bytes` new ones.
  void Reset(size_t bytes) {
    if (m_Data != nullptr) CsvFreeBulk(m_Data, m_Size);
    m_Data = nullptr;
    m_Size = 0;
    if (bytes > 0) m_Data = static_cast<char*>(CsvAllocateBulk(bytes));
    m_Size = bytes;
  }
  // Makes room for `bytes` (more than held), keeping the first `keep` bytes.
  void Grow(size_t bytes, size_t keep) {
    char* bigger = static_cast<char*>(CsvAllocateBulk(bytes));
    if (keep > 0) std::memcpy(bigger, m_Data, keep);
    Reset(0);
    m_Data = bigger;
    m_Size = bytes;
  }
  char* data() { return m_Data; }
  const char* data() const { return m_Data; }
  size_t size() const { return m_Size; }

 private:
  char* m_Data = nullptr;
  size_t m_Size = 0;
};
