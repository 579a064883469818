// Parcel: writing, reading and rebuilding typed items (see ipc.h for the encoding).
//
// The bytes live in a 256-byte inline buffer until they outgrow it, then on the
// heap, doubling up to kParcelMaxBytes. Every item that a reader may see lies in
// [0, mValidSize): parcels built by the writers are valid throughout, received
// ones are checked once by validate(), which walks the items in one linear pass
// and allocates nothing. Readers still check each item against mValidSize, so a
// bad setReadPosition() cannot make them read past the end.
//
// The k-th fd-carrying item (Object, FileDescriptor, SharedByteArray, nested ones
// included) owns the k-th fd. Reads may jump around (setReadPosition), so a read
// finds the index of its item by walking forward, into lists and records, from the
// last place it knows (mFdScanPos, mNextFd), starting over from 0 when the read
// position moved back: reading in order stays linear.
//
// Lists and records carry their byte count, so readers and the printer step over
// them in constant time; validation is the one walk that goes through their
// contents, with a fixed stack of kParcelMaxDepth open groups.
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "parcel_buffer.h"
#include "parcel_format.h"
#include "platform/ipc.h"
#include "sealed_file.h"

namespace platform {

using parcel_format::carriesFd;
using parcel_format::flatStep;
using parcel_format::groupHeaderBytes;
using parcel_format::itemLength;
using parcel_format::kWord;
using parcel_format::listElementType;
using parcel_format::listType;
using parcel_format::loadWord;
using parcel_format::readerType;
using parcel_format::storeWord;
using parcel_format::stringItemBytes;

Parcel::Parcel() = default;

Parcel::~Parcel() {
    parcel_buffer::release(mHeap, mCapacity);
}

Parcel::Parcel(Parcel&& other) noexcept {
    *this = std::move(other);
}

Parcel& Parcel::operator=(Parcel&& other) noexcept {
    if (this == &other)
        return *this;
    parcel_buffer::release(mHeap, mCapacity);
    mHeap = std::exchange(other.mHeap, nullptr);
    mCapacity = std::exchange(other.mCapacity, kInlineBytes);
    mSize = std::exchange(other.mSize, 0);
    if (mHeap == nullptr)
        std::memcpy(mInline, other.mInline, mSize);
    mValidSize = std::exchange(other.mValidSize, 0);
    mReadPos = std::exchange(other.mReadPos, 0);
    mFds = std::move(other.mFds);
    other.mFds.clear();
    mNextFd = std::exchange(other.mNextFd, 0);
    mFdScanPos = std::exchange(other.mFdScanPos, 0);
    mReadEnd = std::exchange(other.mReadEnd, SIZE_MAX);
    mOpenDepth = std::exchange(other.mOpenDepth, 0);
    std::memcpy(mOpen, other.mOpen, sizeof(mOpen[0]) * mOpenDepth);
    return *this;
}

const uint8_t* Parcel::data() const {
    return mHeap != nullptr ? mHeap : mInline;
}

void Parcel::clear() {
    mSize = 0;
    mValidSize = 0;
    mReadPos = 0;
    mFds.clear();
    mNextFd = 0;
    mFdScanPos = 0;
    mReadEnd = SIZE_MAX;
    mOpenDepth = 0;
}

// Makes room for an item of `bytes` at the end and hands out where it goes. The
// parcel grows (and its valid part with it, when it was valid throughout) only on
// success. An item written inside a list must be of its type and within its count.
status_t Parcel::reserveItem(ParcelItem tag, size_t bytes, uint8_t** at) {
    const bool inList =
        mOpenDepth != 0 &&
        static_cast<ParcelItem>(loadWord(data() + mOpen[mOpenDepth - 1])) == ParcelItem::List;
    if (inList) {
        const uint8_t* list = data() + mOpen[mOpenDepth - 1];
        if (static_cast<uint32_t>(listType(tag)) != loadWord(list + kWord))
            return STATUS_BAD_TYPE;
        if (loadWord(list + 2 * kWord) >= kParcelMaxListItems)
            return STATUS_TOO_LARGE;
    }
    if (bytes > kParcelMaxBytes - mSize)
        return STATUS_TOO_LARGE;
    const size_t needed = mSize + bytes;
    if (needed > mCapacity) {
        // Doubling keeps many small writes linear; one big item gets just its size
        // (doubling past it would double the memory a 1 MiB string costs).
        size_t capacity = mCapacity * 2 > needed ? mCapacity * 2 : needed;
        if (capacity > kParcelMaxBytes)
            capacity = kParcelMaxBytes;
        uint8_t* grown = parcel_buffer::acquire(capacity, &capacity);
        if (grown == nullptr)
            return STATUS_NO_MEMORY;
        std::memcpy(grown, data(), mSize);
        parcel_buffer::release(mHeap, mCapacity);
        mHeap = grown;
        mCapacity = capacity;
    }
    uint8_t* base = mHeap != nullptr ? mHeap : mInline;
    *at = base + mSize;
    if (inList) {
        uint8_t* count = base + mOpen[mOpenDepth - 1] + 2 * kWord;
        storeWord(count, loadWord(count) + 1);
    }
    if (mValidSize == mSize)
        mValidSize = needed;
    mSize = needed;
    return STATUS_OK;
}

status_t Parcel::writeInt32(int32_t value) {
    uint8_t* at;
    if (status_t status = reserveItem(ParcelItem::Int32, 2 * kWord, &at); status != STATUS_OK)
        return status;
    storeWord(at, static_cast<uint32_t>(ParcelItem::Int32));
    storeWord(at + kWord, static_cast<uint32_t>(value));
    return STATUS_OK;
}

status_t Parcel::writeString(ParcelItem tag, const String16& text) {
    const size_t units = text.size();
    const uint64_t bytes = stringItemBytes(units);
    if (bytes > kParcelMaxBytes)
        return STATUS_TOO_LARGE;
    uint8_t* at;
    if (status_t status = reserveItem(tag, static_cast<size_t>(bytes), &at); status != STATUS_OK) {
        return status;
    }
    storeWord(at, static_cast<uint32_t>(tag));
    storeWord(at + kWord, static_cast<uint32_t>(units));
    uint8_t* payload = at + 2 * kWord;
    if constexpr (std::endian::native == std::endian::little) {
        if (units != 0)
            std::memcpy(payload, text.data(), units * 2);
    } else {
        for (size_t i = 0; i < units; ++i) {
            payload[2 * i] = static_cast<uint8_t>(text[i]);
            payload[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
    }
    if (units % 2 == 1) {
        payload[units * 2] = 0;
        payload[units * 2 + 1] = 0;
    }
    return STATUS_OK;
}

status_t Parcel::writeString16(const String16& text) {
    return writeString(ParcelItem::String16, text);
}

status_t Parcel::writeInterfaceToken(const String16& interfaceName) {
    return writeString(ParcelItem::InterfaceToken, interfaceName);
}

status_t Parcel::writeObjectFd(UniqueFd fd) {
    if (!fd) {
        uint8_t* at;
        if (status_t status = reserveItem(ParcelItem::NullObject, kWord, &at);
            status != STATUS_OK) {
            return status;
        }
        storeWord(at, static_cast<uint32_t>(ParcelItem::NullObject));
        return STATUS_OK;
    }
    return writeFdItem(ParcelItem::Object, 0, std::move(fd));
}

// Writes an item of one or two words (the tag, and `word` when the item has it)
// that takes `fd` into the parcel's fd table.
status_t Parcel::writeFdItem(ParcelItem tag, uint32_t word, UniqueFd fd) {
    if (mFds.size() >= kParcelMaxObjects)
        return STATUS_TOO_LARGE;
    // Make sure the fd has its place before the item is written, so that a failure
    // leaves the parcel as it was.
    if (mFds.capacity() == mFds.size())
        mFds.reserve(mFds.empty() ? 4 : mFds.size() * 2);
    const size_t words = tag == ParcelItem::SharedByteArray ? 2 : 1;
    uint8_t* at;
    if (status_t status = reserveItem(tag, words * kWord, &at); status != STATUS_OK)
        return status;
    storeWord(at, static_cast<uint32_t>(tag));
    if (words == 2)
        storeWord(at + kWord, word);
    mFds.push_back(std::move(fd));
    return STATUS_OK;
}

ParcelItem Parcel::peekItem() const {
    if (itemLength(data(), readLimit(), mReadPos) == 0)
        return ParcelItem::None;
    return readerType(static_cast<ParcelItem>(loadWord(data() + mReadPos)));
}

status_t Parcel::itemAtReadPosition(ParcelItem tag, const uint8_t** at, size_t* length) const {
    const size_t found = itemLength(data(), readLimit(), mReadPos);
    if (found == 0)
        return STATUS_NOT_ENOUGH_DATA;
    const uint8_t* item = data() + mReadPos;
    if (tag != ParcelItem::None && static_cast<ParcelItem>(loadWord(item)) != tag)
        return STATUS_BAD_TYPE;
    *at = item;
    *length = found;
    return STATUS_OK;
}

status_t Parcel::readInt32(int32_t* out) const {
    const uint8_t* at = nullptr;
    size_t length = 0;
    if (status_t status = itemAtReadPosition(ParcelItem::Int32, &at, &length); status != STATUS_OK)
        return status;
    *out = static_cast<int32_t>(loadWord(at + kWord));
    mReadPos += length;
    return STATUS_OK;
}

status_t Parcel::readString(ParcelItem tag, String16* out) const {
    const uint8_t* at = nullptr;
    size_t length = 0;
    if (status_t status = itemAtReadPosition(tag, &at, &length); status != STATUS_OK)
        return status;
    const size_t units = loadWord(at + kWord);
    const uint8_t* payload = at + 2 * kWord;
    if constexpr (std::endian::native == std::endian::little) {
        // The units are stored as they are in memory: one copy, straight into the
        // string (the payload sits on a word boundary, so it is aligned for char16_t).
        *out = String16(reinterpret_cast<const char16_t*>(payload), units);
    } else {
        std::u16string buffer(units, u'\0');
        for (size_t i = 0; i < units; ++i) {
            buffer[i] = static_cast<char16_t>(payload[2 * i] | payload[2 * i + 1] << 8);
        }
        *out = String16(buffer.data(), units);
    }
    mReadPos += length;
    return STATUS_OK;
}

status_t Parcel::readString16(String16* out) const {
    return readString(ParcelItem::String16, out);
}

String16 Parcel::readString16() const {
    String16 text;
    if (readString(ParcelItem::String16, &text) != STATUS_OK)
        return String16();
    return text;
}

status_t Parcel::readString16OrNull(String16* out, bool* isNull) const {
    const size_t start = mReadPos;
    int32_t marker;
    if (readInt32(&marker) == STATUS_OK) {
        if (marker != -1) {
            mReadPos = start;
            return STATUS_BAD_TYPE;
        }
        *out = String16();
        *isNull = true;
        return STATUS_OK;
    }
    const status_t status = readString(ParcelItem::String16, out);
    if (status == STATUS_OK)
        *isNull = false;
    return status;
}

status_t Parcel::readInterfaceToken(String16* interfaceName) const {
    return readString(ParcelItem::InterfaceToken, interfaceName);
}

status_t Parcel::takeObjectFd(UniqueFd* out) const {
    const uint8_t* at = nullptr;
    size_t length = 0;
    if (status_t status = itemAtReadPosition(ParcelItem::None, &at, &length); status != STATUS_OK)
        return status;
    const ParcelItem tag = static_cast<ParcelItem>(loadWord(at));
    if (tag == ParcelItem::NullObject) {
        out->reset();
        mReadPos += length;
        return STATUS_OK;
    }
    if (tag != ParcelItem::Object)
        return STATUS_BAD_TYPE;
    size_t index;
    if (status_t status = fdIndexAtReadPosition(&index); status != STATUS_OK)
        return status;
    // Validation guarantees an fd for every such item of the valid part; an empty
    // slot means the item was read (and its fd taken) before.
    if (!mFds[index])
        return STATUS_BAD_VALUE;
    *out = std::move(mFds[index]);
    mReadPos += length;
    return STATUS_OK;
}

status_t Parcel::fdIndexAtReadPosition(size_t* index) const {
    if (mReadPos < mFdScanPos) {
        mFdScanPos = 0;
        mNextFd = 0;
    }
    while (mFdScanPos < mReadPos) {
        const size_t step = flatStep(data(), mValidSize, mFdScanPos);
        if (step == 0)
            break;  // mReadPos is not on an item boundary
        if (carriesFd(static_cast<ParcelItem>(loadWord(data() + mFdScanPos))))
            ++mNextFd;
        mFdScanPos += step;
    }
    if (mFdScanPos != mReadPos || mNextFd >= mFds.size()) {
        // Not an item boundary: start over next time and fail this read.
        mFdScanPos = 0;
        mNextFd = 0;
        return STATUS_BAD_VALUE;
    }
    *index = mNextFd;
    return STATUS_OK;
}

uint8_t* Parcel::prepareReceive(size_t size) {
    clear();
    if (size > kParcelMaxBytes)
        return nullptr;
    if (size > mCapacity) {
        size_t capacity = 0;
        uint8_t* grown = parcel_buffer::acquire(size, &capacity);
        if (grown == nullptr)
            return nullptr;
        parcel_buffer::release(mHeap, mCapacity);
        mHeap = grown;
        mCapacity = capacity;
    }
    mSize = size;
    return mHeap != nullptr ? mHeap : mInline;
}

status_t Parcel::finishReceive(std::vector<UniqueFd> fds) {
    mFds = std::move(fds);
    mReadPos = 0;
    mNextFd = 0;
    mFdScanPos = 0;
    const size_t used = validate();
    const bool exact = mValidSize == mSize && used == mFds.size();
    // Fds that no valid item accounts for are closed now.
    while (mFds.size() > used)
        mFds.pop_back();
    return exact ? STATUS_OK : STATUS_BAD_VALUE;
}

namespace {

// A list or record that validation is inside of.
struct OpenGroup {
    size_t end = 0;
    bool list = false;
    uint32_t elementType = 0;
    uint32_t count = 0;
    uint32_t seen = 0;
};

// The walk of Parcel::validate(): where it is, the groups open around it, and what
// the items so far take of the fds and of the mapped bytes.
struct ValidationWalk {
    const uint8_t* bytes;
    size_t size;
    const std::vector<UniqueFd>& fdTable;
    OpenGroup open[kParcelMaxDepth];
    size_t depth = 0;
    size_t pos = 0;
    size_t fds = 0;
    size_t mapped = 0;

    // Where the innermost open group, or the parcel, ends.
    size_t end() const { return depth != 0 ? open[depth - 1].end : size; }

    // Leaves every group that ends here; false when a list ends short of its count.
    bool closeEnded() {
        while (depth != 0 && pos == open[depth - 1].end) {
            const OpenGroup& group = open[depth - 1];
            if (group.list && group.seen != group.count)
                return false;
            --depth;
        }
        return true;
    }

    // Whether an item of `tag` may stand here: in a list, one of its type within
    // its count.
    bool fitsGroup(ParcelItem tag) {
        if (depth == 0 || !open[depth - 1].list)
            return true;
        OpenGroup& list = open[depth - 1];
        if (static_cast<uint32_t>(listType(tag)) != list.elementType || list.seen == list.count)
            return false;
        ++list.seen;
        return true;
    }

    // Whether the item has the fd it needs: a valid one, and for a shared byte array
    // a sealed memory file of its size within the mapped bytes left.
    bool takesFd(ParcelItem tag) {
        if (!carriesFd(tag))
            return true;
        if (fds >= fdTable.size() || fds >= kParcelMaxObjects || !fdTable[fds])
            return false;
        if (tag == ParcelItem::SharedByteArray) {
            const size_t shared = loadWord(bytes + pos + kWord);
            if (shared > kParcelMaxMappedBytes - mapped ||
                !sealed_file::isSealed(fdTable[fds].get(), shared))
                return false;
            mapped += shared;
        }
        ++fds;
        return true;
    }

    // Moves past the item, or into it when it is a group; false for a group too
    // deep or a list header that is not valid.
    bool step(ParcelItem tag, size_t length) {
        const size_t header = groupHeaderBytes(tag);
        if (header == 0) {
            pos += length;
            return true;
        }
        if (depth == kParcelMaxDepth)
            return false;
        OpenGroup& group = open[depth++];
        group = OpenGroup{pos + length, tag == ParcelItem::List, 0, 0, 0};
        if (group.list) {
            group.elementType = loadWord(bytes + pos + kWord);
            group.count = loadWord(bytes + pos + 2 * kWord);
            if (!listElementType(group.elementType) || group.count > kParcelMaxListItems)
                return false;
        }
        pos += header;
        return true;
    }
};

}  // namespace

// Sets mValidSize to the end of the longest prefix of well-formed top-level items:
// lists and records whole and well-formed inside, within kParcelMaxDepth, a list's
// items of its type and as many as it says; each fd-carrying item with a valid fd,
// and a shared byte array's fd a sealed memory file of its size, all of them
// within kParcelMaxMappedBytes. Returns how many fds those items take.
size_t Parcel::validate() {
    ValidationWalk walk{data(), mSize, mFds, {}};
    size_t validEnd = 0;
    size_t validFds = 0;
    while (walk.closeEnded()) {
        if (walk.depth == 0) {
            validEnd = walk.pos;
            validFds = walk.fds;
            if (walk.pos == mSize)
                break;
        }
        const size_t length = itemLength(walk.bytes, walk.end(), walk.pos);
        if (length == 0)
            break;
        const auto tag = static_cast<ParcelItem>(loadWord(walk.bytes + walk.pos));
        if (!walk.fitsGroup(tag) || !walk.takesFd(tag) || !walk.step(tag, length))
            break;
    }
    mValidSize = validEnd;
    return validFds;
}

status_t Parcel::setData(const uint8_t* bytes, size_t size, std::vector<UniqueFd> fds) {
    uint8_t* to = prepareReceive(size);
    if (to == nullptr) {
        fds.clear();
        return size > kParcelMaxBytes ? STATUS_TOO_LARGE : STATUS_NO_MEMORY;
    }
    if (size != 0)
        std::memcpy(to, bytes, size);
    return finishReceive(std::move(fds));
}

}  // namespace platform
