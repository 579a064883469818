// Wire bytes written by hand, for sending what the library never would: parcels
// and headers word by word, and raw sends with any fds attached.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace orvex::test {

// Bytes built from little-endian words, 16-bit units and single bytes.
class RawBytes {
  public:
    RawBytes& word(uint32_t value);
    RawBytes& words(std::initializer_list<uint32_t> values);
    // 16-bit units, as in a string payload (no padding).
    RawBytes& units(std::initializer_list<uint16_t> values);
    RawBytes& byte(uint8_t value);

    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(mBytes.data()); }
    size_t size() const { return mBytes.size(); }
    const std::string& str() const { return mBytes; }

  private:
    std::string mBytes;
};

// Parcel item tags as encoded.
enum : uint32_t {
    kTagInt32 = 1,
    kTagString16 = 2,
    kTagNull = 3,
    kTagObject = 4,
    kTagToken = 5,
    kTagInt64 = 6,
    kTagBool = 7,
    kTagDouble = 8,
    kTagBytes = 9,
    kTagFd = 10,
    kTagList = 11,
    kTagRecord = 12,
    kTagSharedBytes = 13,
};

// A message header as the wire carries it (24 bytes).
std::string headerBytes(uint32_t kind, uint32_t code, uint32_t callId, uint32_t dataSize,
                        uint32_t fdCount, uint32_t flags = 0);
// A parcel's encoded bytes.
std::string parcelBytes(const platform::Parcel& parcel);

// Writes `bytes` with `fds` (not consumed) attached to its first byte. False when
// the peer is gone.
bool sendRaw(int fd, const std::string& bytes, const std::vector<int>& fds = {});
// Writes `bytes` one send of `chunk` bytes at a time.
bool sendInChunks(int fd, const std::string& bytes, size_t chunk);

}  // namespace orvex::test
