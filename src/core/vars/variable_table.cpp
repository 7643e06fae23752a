#include "core/vars/variable_table.h"

#include "core/vars/variable.h"

#include <cassert>
#include <cstring>

uint64_t VariableTable::Hash(std::wstring_view name) {
  // Two characters at a time: each eight bytes are multiplied in and their high half folded
  // down, then the 64-bit finaliser of MurmurHash3 spreads names that differ in their last
  // digit over the whole table.
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
  const char* bytes = reinterpret_cast<const char*>(name.data());
  size_t left = name.size() * sizeof(wchar_t);
  uint64_t h = 0xcbf29ce484222325ull ^ left;
  for (; left >= sizeof(uint64_t); left -= sizeof(uint64_t), bytes += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 32;
  }
  if (left != 0) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    h = (h ^ word) * kMultiplier;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

VariableTable::Place VariableTable::Locate(std::wstring_view name) const {
  const uint32_t tag = static_cast<uint32_t>(Hash(name));
  if (m_capacity == 0) return {0, tag, false};
  for (size_t i = tag & m_mask;; i = (i + 1) & m_mask) {
    const CVariable* variable = m_slots[i];
    if (variable == nullptr) return {i, tag, false};
    if (m_tags[i] == tag && std::wstring_view(variable->GetName()) == name) return {i, tag, true};
  }
}

void VariableTable::Put(const Place& place, CVariable* variable) {
  assert(variable != nullptr && "a free slot is a null one");
  if (place.found) {
    m_slots[place.slot] = variable;
    return;
  }
  size_t slot = place.slot;
  if ((m_size + 1) * 5 > m_capacity * 4) {
    Grow();
    for (slot = place.tag & m_mask; m_slots[slot] != nullptr; slot = (slot + 1) & m_mask) {
    }
  }
  m_slots[slot] = variable;
  m_tags[slot] = place.tag;
  ++m_size;
}

void VariableTable::Remove(const Place& place) {
  assert(place.found && "only a stored variable is removed");
  // Every entry after the hole that may move back into it (its home is not between the hole
  // and itself) does, until a free slot ends the run.
  size_t hole = place.slot;
  for (size_t j = (hole + 1) & m_mask; m_slots[j] != nullptr; j = (j + 1) & m_mask) {
    const size_t home = m_tags[j] & m_mask;
    if (((j - home) & m_mask) >= ((j - hole) & m_mask)) {
      m_slots[hole] = m_slots[j];
      m_tags[hole] = m_tags[j];
      hole = j;
    }
  }
  m_slots[hole] = nullptr;
  --m_size;
}

void VariableTable::Grow() {
  const size_t capacity = m_capacity == 0 ? 16 : m_capacity * 2;
  auto slots = std::make_unique<CVariable*[]>(capacity);  // all null
  auto tags = std::make_unique<uint32_t[]>(capacity);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < m_capacity; ++i) {
    if (m_slots[i] == nullptr) continue;
    size_t slot = m_tags[i] & mask;
    while (slots[slot] != nullptr) slot = (slot + 1) & mask;
    slots[slot] = m_slots[i];
    tags[slot] = m_tags[i];
  }
  m_slots = std::move(slots);
  m_tags = std::move(tags);
  m_capacity = capacity;
  m_mask = mask;
}
