// Parcel items beyond the first five: 64-bit integers, booleans, doubles, byte
// arrays (inline, or in a sealed memory file), plain fds, lists and records.
//
// Each writer reserves its item through reserveItem(), which also keeps a list's
// items to its type and count; each reader checks its item against readLimit(),
// the end of the list or record being read. A shared byte array's fd stays in the
// parcel when read (each read maps or copies it anew), so it can be read again or
// passed on.
#include <fcntl.h>

#include <bit>
#include <cstring>
#include <utility>

#include "memory_file_pool.h"
#include "parcel_format.h"
#include "platform/ipc.h"
#include "sealed_file.h"

namespace platform {

using parcel_format::byteArrayItemBytes;
using parcel_format::groupHeaderBytes;
using parcel_format::itemLength;
using parcel_format::kWord;
using parcel_format::listElementType;
using parcel_format::loadWord;
using parcel_format::storeWord;

// ---------------------------------------------------------------------------------
// ByteArray

ByteArray::~ByteArray() {
    reset();
}

// Delegates to move assignment, whose reset() runs on this new object before it takes other's
// members.
ByteArray::ByteArray(ByteArray&& other) noexcept {
    *this = std::move(other);
}

// Self-move does nothing; otherwise this array releases its own mapping, file and copy first, and
// the exchanges leave other with no data, size 0 and no mapping, so other's destructor has nothing
// to unmap.
ByteArray& ByteArray::operator=(ByteArray&& other) noexcept {
    if (this == &other)
        return *this;
    reset();
    mCopy = std::move(other.mCopy);
    mData = std::exchange(other.mData, nullptr);
    mSize = std::exchange(other.mSize, 0);
    mMapping = std::exchange(other.mMapping, nullptr);
    mFile = std::move(other.mFile);
    return *this;
}

const uint8_t* ByteArray::data() const {
    // Fills mData lazily for a shared array that readByteArray did not map: the first call reads
    // the whole file into mCopy and later calls return that same pointer. On a failed read the
    // copy is dropped and null is returned, so the next call tries again; an empty array returns
    // null.
    if (mData == nullptr && mFile && mSize != 0) {
        mCopy.resize(mSize);
        if (sealed_file::read(mFile.get(), mCopy.data(), mSize) == STATUS_OK)
            mData = mCopy.data();
        else
            mCopy.clear();
    }
    return mData;
}

void ByteArray::reset() {
    // Unmapping comes before mSize is cleared because it takes the mapped length.
    sealed_file::unmap(mMapping, mSize);
    mMapping = nullptr;
    mFile.reset();
    mCopy.clear();
    mData = nullptr;
    mSize = 0;
}

// ---------------------------------------------------------------------------------
// Fixed-size values

// An item of the tag and `words` words of `value`, low word first.
status_t Parcel::writeWords(ParcelItem tag, uint64_t value, size_t words) {
    // The item is the tag word plus `words` value words: writeInt64(-1) stores the tag,
    // 0xFFFFFFFF, 0xFFFFFFFF, while writeBool(true) stores the tag and 1.
    uint8_t* at;
    if (status_t status = reserveItem(tag, (1 + words) * kWord, &at); status != STATUS_OK)
        return status;
    storeWord(at, static_cast<uint32_t>(tag));
    storeWord(at + kWord, static_cast<uint32_t>(value));
    if (words == 2)
        storeWord(at + 2 * kWord, static_cast<uint32_t>(value >> 32));
    return STATUS_OK;
}

status_t Parcel::readWords(ParcelItem tag, uint64_t* value) const {
    const uint8_t* at = nullptr;
    size_t length = 0;
    // itemAtReadPosition checks the tag and yields the item's bytes and length; the high word is
    // read only for a three-word item, so a Bool yields its one word.
    if (status_t status = itemAtReadPosition(tag, &at, &length); status != STATUS_OK)
        return status;
    *value = loadWord(at + kWord);
    if (length == 3 * kWord)
        *value |= uint64_t{loadWord(at + 2 * kWord)} << 32;
    // The position advances only on success, so after a type mismatch the same item can be read as
    // another type.
    mReadPos += length;
    return STATUS_OK;
}

status_t Parcel::writeInt64(int64_t value) {
    return writeWords(ParcelItem::Int64, static_cast<uint64_t>(value), 2);
}

status_t Parcel::writeBool(bool value) {
    return writeWords(ParcelItem::Bool, value ? 1 : 0, 1);
}

status_t Parcel::writeDouble(double value) {
    return writeWords(ParcelItem::Double, std::bit_cast<uint64_t>(value), 2);
}

status_t Parcel::readInt64(int64_t* out) const {
    uint64_t value;
    if (status_t status = readWords(ParcelItem::Int64, &value); status != STATUS_OK)
        return status;
    *out = static_cast<int64_t>(value);
    return STATUS_OK;
}

status_t Parcel::readBool(bool* out) const {
    uint64_t value;
    if (status_t status = readWords(ParcelItem::Bool, &value); status != STATUS_OK)
        return status;
    *out = value != 0;
    return STATUS_OK;
}

status_t Parcel::readDouble(double* out) const {
    uint64_t value;
    if (status_t status = readWords(ParcelItem::Double, &value); status != STATUS_OK)
        return status;
    *out = std::bit_cast<double>(value);
    return STATUS_OK;
}

// ---------------------------------------------------------------------------------
// Byte arrays and fds

status_t Parcel::writeByteArray(const uint8_t* bytes, size_t size) {
    // Arrays up to kParcelSharedThresholdBytes go inline. Larger ones first try a file from
    // memory_file_pool when an fd slot and two words of room are free; if the pool cannot fill
    // one, writeSharedByteArray makes a new sealed file. A shared item's word holds only the size,
    // and its fd goes to mFds through writeFdItem.
    if (size <= kParcelSharedThresholdBytes)
        return writeInlineByteArray(bytes, size);
    // Compares against the room left rather than forming mSize plus the item, so no sum is
    // computed.
    if (mFds.size() < kParcelMaxObjects && 2 * kWord <= kParcelMaxBytes - mSize) {
        UniqueFd pooled;
        if (memory_file_pool::fill(bytes, size, &pooled) == STATUS_OK) {
            return writeFdItem(ParcelItem::SharedByteArray, static_cast<uint32_t>(size),
                               std::move(pooled));
        }
    }
    return writeSharedByteArray(bytes, size);
}

status_t Parcel::writeInlineByteArray(const uint8_t* bytes, size_t size) {
    // The 64-bit item size (header, data and padding) is checked against the limit before it is
    // narrowed to size_t.
    const uint64_t itemBytes = byteArrayItemBytes(size);
    if (itemBytes > kParcelMaxBytes)
        return STATUS_TOO_LARGE;
    uint8_t* at;
    if (status_t status = reserveItem(ParcelItem::ByteArray, static_cast<size_t>(itemBytes), &at);
        status != STATUS_OK) {
        return status;
    }
    storeWord(at, static_cast<uint32_t>(ParcelItem::ByteArray));
    storeWord(at + kWord, static_cast<uint32_t>(size));
    // Skips memcpy for size 0, so a null `bytes` is never passed to it.
    if (size != 0)
        std::memcpy(at + 2 * kWord, bytes, size);
    // Zeroes whatever padding byteArrayItemBytes added after the data, so the parcel holds no
    // leftover bytes from its buffer.
    std::memset(at + 2 * kWord + size, 0, static_cast<size_t>(itemBytes) - 2 * kWord - size);
    return STATUS_OK;
}

status_t Parcel::writeSharedByteArray(const uint8_t* bytes, size_t size) {
    // The same fd-slot and room checks as the pooled path plus the size cap, all made before the
    // file is created, so no file is made for an item that cannot be written.
    if (size > kParcelMaxByteArrayBytes || mFds.size() >= kParcelMaxObjects ||
        2 * kWord > kParcelMaxBytes - mSize) {
        return STATUS_TOO_LARGE;
    }
    UniqueFd file;
    if (status_t status = sealed_file::create(bytes, size, &file); status != STATUS_OK)
        return status;
    return writeFdItem(ParcelItem::SharedByteArray, static_cast<uint32_t>(size), std::move(file));
}

status_t Parcel::writeByteArray(const ByteArray& bytes) {
    // An inline array is copied into the parcel; a shared one is passed on through a close-on-exec
    // duplicate of its fd, so the source ByteArray keeps its own fd and the bytes are not copied.
    // A failed dup gives STATUS_NO_MEMORY.
    if (!bytes.isShared())
        return writeInlineByteArray(bytes.data(), bytes.size());
    UniqueFd again(::fcntl(bytes.mFile.get(), F_DUPFD_CLOEXEC, 0));
    if (!again)
        return STATUS_NO_MEMORY;
    return writeFdItem(ParcelItem::SharedByteArray, static_cast<uint32_t>(bytes.size()),
                       std::move(again));
}

status_t Parcel::readByteArray(ByteArray* out) const {
    const uint8_t* at = nullptr;
    size_t length = 0;
    // ParcelItem::None lets any tag through, so the tag is checked below; any kind but the two
    // byte-array items gives STATUS_BAD_TYPE and leaves the read position where it was.
    if (status_t status = itemAtReadPosition(ParcelItem::None, &at, &length); status != STATUS_OK)
        return status;
    const ParcelItem tag = static_cast<ParcelItem>(loadWord(at));
    const size_t size = loadWord(at + kWord);
    ByteArray read;
    if (tag == ParcelItem::ByteArray) {
        // Inline bytes are copied out, so the result does not point into the parcel's buffer.
        read.mCopy.assign(at + 2 * kWord, at + 2 * kWord + size);
        read.mData = read.mCopy.data();
    } else if (tag == ParcelItem::SharedByteArray) {
        size_t index;
        if (status_t status = fdIndexAtReadPosition(&index); status != STATUS_OK)
            return status;
        // The parcel's fd is duplicated, not taken, so the item stays readable.
        read.mFile.reset(::fcntl(mFds[index].get(), F_DUPFD_CLOEXEC, 0));
        if (!read.mFile)
            return STATUS_NO_MEMORY;
        // A pooled file is copied on its first data(): its writer could change it.
        if (sealed_file::isSealedForGood(read.mFile.get())) {
            // Only a file sealed for good is mapped now, `size` bytes long; the result owns the
            // mapping and its reset() unmaps it. Other files keep mData null and are read by
            // data().
            if (status_t status = sealed_file::map(read.mFile.get(), size, &read.mMapping);
                status != STATUS_OK) {
                return status;
            }
            read.mData = static_cast<const uint8_t*>(read.mMapping);
        }
    } else {
        return STATUS_BAD_TYPE;
    }
    // *out is assigned only after every step succeeded, so a failed read leaves it as it was; the
    // move assignment releases what it held before.
    read.mSize = size;
    *out = std::move(read);
    mReadPos += length;
    return STATUS_OK;
}

status_t Parcel::readByteArray(std::vector<uint8_t>* out) const {
    const uint8_t* at = nullptr;
    size_t length = 0;
    if (status_t status = itemAtReadPosition(ParcelItem::None, &at, &length); status != STATUS_OK)
        return status;
    const ParcelItem tag = static_cast<ParcelItem>(loadWord(at));
    const size_t size = loadWord(at + kWord);
    if (tag == ParcelItem::ByteArray) {
        out->assign(at + 2 * kWord, at + 2 * kWord + size);
    } else if (tag == ParcelItem::SharedByteArray) {
        // Read, not mapped: one copy out of the file's pages costs less than mapping
        // them and unmapping again (which has to flush the other CPUs' TLBs).
        size_t index;
        if (status_t status = fdIndexAtReadPosition(&index); status != STATUS_OK)
            return status;
        std::vector<uint8_t> bytes;
        // After the swap, *out holds the empty vector; if the read fails, *out stays empty and its
        // old contents are dropped.
        bytes.swap(*out);  // reuses the caller's capacity
        bytes.resize(size);
        if (status_t status = sealed_file::read(mFds[index].get(), bytes.data(), size);
            status != STATUS_OK) {
            return status;
        }
        out->swap(bytes);
    } else {
        return STATUS_BAD_TYPE;
    }
    mReadPos += length;
    return STATUS_OK;
}

status_t Parcel::writeFileDescriptor(UniqueFd fd) {
    // An empty fd gives STATUS_BAD_VALUE; the item word holds 0 and the fd itself goes to mFds.
    if (!fd)
        return STATUS_BAD_VALUE;
    return writeFdItem(ParcelItem::FileDescriptor, 0, std::move(fd));
}

status_t Parcel::takeFileDescriptor(UniqueFd* out) const {
    const uint8_t* at = nullptr;
    size_t length = 0;
    if (status_t status = itemAtReadPosition(ParcelItem::FileDescriptor, &at, &length);
        status != STATUS_OK)
        return status;
    size_t index;
    if (status_t status = fdIndexAtReadPosition(&index); status != STATUS_OK)
        return status;
    if (!mFds[index])
        return STATUS_BAD_VALUE;  // taken by an earlier read
    *out = std::move(mFds[index]);
    mReadPos += length;
    return STATUS_OK;
}

// ---------------------------------------------------------------------------------
// Lists and records

// Writes the header of a list (element type, item count 0) or record, with a byte
// count that no reader accepts until endGroup() puts the real one in.
status_t Parcel::beginGroup(ParcelItem tag, uint32_t elementType) {
    // At most kParcelMaxDepth groups can be open; mOpen keeps each open group's start offset so
    // endGroup can fill in its byte count.
    if (mOpenDepth == kParcelMaxDepth)
        return STATUS_TOO_LARGE;
    const size_t header = groupHeaderBytes(tag);
    // Taken before reserveItem, so it is the offset of the new header.
    const size_t start = mSize;
    uint8_t* at;
    if (status_t status = reserveItem(tag, header, &at); status != STATUS_OK)
        return status;
    storeWord(at, static_cast<uint32_t>(tag));
    if (tag == ParcelItem::List) {
        storeWord(at + kWord, elementType);
        storeWord(at + 2 * kWord, 0);
    }
    storeWord(at + header - kWord, UINT32_MAX);
    mOpen[mOpenDepth++] = static_cast<uint32_t>(start);
    return STATUS_OK;
}

// Closes only the innermost open group, and only if its tag matches. The byte count is what
// follows the header: a group that starts at 16 with an h-byte header, closed when mSize is 40,
// gets 24 - h.
status_t Parcel::endGroup(ParcelItem tag) {
    if (mOpenDepth == 0)
        return STATUS_BAD_VALUE;
    const size_t start = mOpen[mOpenDepth - 1];
    // The header address is recomputed from its offset because the data may sit in mInline or
    // mHeap, and a pointer saved at beginGroup could be stale after later items were added.
    uint8_t* at = (mHeap != nullptr ? mHeap : mInline) + start;
    if (static_cast<ParcelItem>(loadWord(at)) != tag)
        return STATUS_BAD_VALUE;
    const size_t header = groupHeaderBytes(tag);
    storeWord(at + header - kWord, static_cast<uint32_t>(mSize - start - header));
    --mOpenDepth;
    return STATUS_OK;
}

status_t Parcel::beginList(ParcelItem elementType) {
    // Only element types listElementType accepts can start a list.
    if (!listElementType(static_cast<uint32_t>(elementType)))
        return STATUS_BAD_VALUE;
    return beginGroup(ParcelItem::List, static_cast<uint32_t>(elementType));
}

status_t Parcel::endList() {
    return endGroup(ParcelItem::List);
}

status_t Parcel::beginRecord() {
    return beginGroup(ParcelItem::Record, 0);
}

status_t Parcel::endRecord() {
    return endGroup(ParcelItem::Record);
}

status_t Parcel::enterList(ParcelItem* elementType, size_t* count, ParcelGroup* group) const {
    const uint8_t* at = nullptr;
    if (status_t status = enterGroup(ParcelItem::List, &at, group); status != STATUS_OK)
        return status;
    *elementType = static_cast<ParcelItem>(loadWord(at + kWord));
    *count = loadWord(at + 2 * kWord);
    return STATUS_OK;
}

status_t Parcel::enterRecord(ParcelGroup* group) const {
    const uint8_t* at = nullptr;
    return enterGroup(ParcelItem::Record, &at, group);
}

// Takes the whole group's length from itemAtReadPosition, saves the group's end and the enclosing
// limit in *group, then limits reads to the group and steps over its header so the next read sees
// its first item.
status_t Parcel::enterGroup(ParcelItem tag, const uint8_t** at, ParcelGroup* group) const {
    size_t length = 0;
    if (status_t status = itemAtReadPosition(tag, at, &length); status != STATUS_OK)
        return status;
    *group = ParcelGroup{mReadPos + length, mReadEnd};
    mReadEnd = mReadPos + length;
    mReadPos += groupHeaderBytes(tag);
    return STATUS_OK;
}

void Parcel::leaveGroup(const ParcelGroup& group) const {
    // Jumps to the group's end whatever items were left unread and puts back the enclosing limit;
    // each enter must be paired with a leave in nesting order.
    mReadPos = group.end;
    mReadEnd = group.outerEnd;
}

}  // namespace platform
