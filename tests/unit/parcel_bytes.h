// Test helper: raw parcel bytes built word by word, for feeding hostile input to
// Parcel::setData.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platform::testing {

class ParcelBytes {
  public:
    // Appends one little-endian 32-bit word.
    ParcelBytes& word(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            mBytes.push_back(uint8_t(value >> shift));
        return *this;
    }
    ParcelBytes& words(std::initializer_list<uint32_t> values) {
        for (uint32_t value : values)
            word(value);
        return *this;
    }
    // Appends 16-bit units, as in a string payload (no padding).
    ParcelBytes& units(std::initializer_list<uint16_t> values) {
        for (uint16_t value : values) {
            mBytes.push_back(uint8_t(value));
            mBytes.push_back(uint8_t(value >> 8));
        }
        return *this;
    }
    ParcelBytes& byte(uint8_t value) {
        mBytes.push_back(value);
        return *this;
    }

    const uint8_t* data() const { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }
    std::vector<uint8_t>& bytes() { return mBytes; }

  private:
    std::vector<uint8_t> mBytes;
};

// Tags as encoded, for building raw bytes.
enum : uint32_t { kTagInt32 = 1, kTagString16 = 2, kTagNull = 3, kTagObject = 4, kTagToken = 5 };

}  // namespace platform::testing
