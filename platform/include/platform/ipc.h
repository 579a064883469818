// Parcels, objects and the service manager: the platform's call mechanism.
//
// A Parcel is a typed, ordered list of items. An IObject is something that answers
// calls: a RemoteObject reached over a connection, or a LocalObject in this process
// (see host.h). The ServiceManager maps names to objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform {

class IObject;

// ---------------------------------------------------------------------------------
// Parcel

// Largest encoded parcel, in bytes. Big enough for a 1 MiB payload with its items
// around it; small enough that a peer cannot make us hold much per connection.
constexpr size_t kParcelMaxBytes = 2u << 20;
// Most fds in one parcel, of every kind (object connections, plain fds, shared byte
// arrays): the kernel passes at most 253 fds per message (SCM_MAX_FD).
constexpr size_t kParcelMaxObjects = 253;

// Most items in one list: far more than an interface needs, few enough that a
// receiver walking one costs little.
constexpr size_t kParcelMaxListItems = 65536;
// Deepest nesting of lists and records: a reader walks nested groups with a fixed
// stack of this many entries, so a peer cannot make it recurse without end.
constexpr size_t kParcelMaxDepth = 16;
// Largest byte array, in either form (inline in the parcel, or in shared memory).
constexpr size_t kParcelMaxByteArrayBytes = 16u << 20;
// Most bytes of shared memory one received parcel may hand its reader to map: the
// sum of the sizes of its shared byte arrays.
constexpr size_t kParcelMaxMappedBytes = 32u << 20;
// Byte arrays larger than this are written as shared memory by writeByteArray();
// smaller ones travel inline, through the socket (docs/performance.md has the
// measurements behind the value).
constexpr size_t kParcelSharedThresholdBytes = 512u << 10;

// The type tag of each item, as encoded. Tags are never renumbered; new ones are
// appended.
enum class ParcelItem : uint32_t {
    None = 0,  // returned by peekItem() at the end or at a malformed tail
    Int32 = 1,
    String16 = 2,
    NullObject = 3,
    Object = 4,  // a connection to an object: an fd carried beside the bytes
    InterfaceToken = 5,
    Int64 = 6,
    Bool = 7,
    Double = 8,
    ByteArray = 9,
    FileDescriptor = 10,  // any fd, carried beside the bytes; never an object
    List = 11,
    Record = 12,
    // A byte array in a sealed memory file carried beside the bytes. Encoded only:
    // peekItem() reports ByteArray for it, and readers read both forms alike.
    SharedByteArray = 13,
};

// Encoding: little-endian 32-bit words. Each item is a tag word and its payload:
// Int32 one word; String16 and InterfaceToken a unit count word, then the units,
// zero-padded to a word boundary; NullObject, Object and FileDescriptor nothing
// more; Int64 and Double two words, low first (Double as its IEEE-754 bits); Bool
// one word, 0 or 1; ByteArray a byte count word, then the bytes, zero-padded to a
// word boundary; SharedByteArray a byte count word. List: the element tag
// (ByteArray stands for both forms), an item count and a byte count word, then
// that many bytes holding exactly that many items of the element type. Record: a
// byte count word, then that many bytes of items (its fields). Items that carry
// an fd (Object, FileDescriptor, SharedByteArray) take the parcel's fds in order,
// nested items included: the k-th such item takes the k-th fd.
//
// Writers return STATUS_OK, or STATUS_TOO_LARGE when the item would take the
// parcel past kParcelMaxBytes / kParcelMaxObjects (which bounds every fd of the
// parcel, not only objects) or another named bound (the parcel is left unchanged).
// Readers return STATUS_OK and move the read position past the item, or a failure
// and leave the position where it was: STATUS_BAD_TYPE for an item of another
// type, STATUS_NOT_ENOUGH_DATA at the end of the valid items (or of the list or
// record being read).
//
// A parcel owns the fds of its items and closes those nobody took.
// Not thread-safe; small parcels keep their bytes inline (no heap allocation).
// Bytes read from a parcel (Parcel::readByteArray): a copy of an inline array, or a
// shared one kept with its memory file, so that writing it into another parcel
// sends the same file without copying. A file sealed for good (nobody can change
// it) is mapped read-only; one from its writer's pool (which the writer could
// still write) is copied out on the first data(), and never mapped in place.
// Move-only; unmaps and closes when destroyed.
class ByteArray {
  public:
    ByteArray() = default;
    ~ByteArray();
    ByteArray(ByteArray&& other) noexcept;
    ByteArray& operator=(ByteArray&& other) noexcept;
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;

    // Null when a pooled file's bytes cannot be read (or for an empty array).
    const uint8_t* data() const;
    size_t size() const { return mSize; }
    // Whether the bytes are a mapping of a sealed memory file.
    bool isShared() const { return static_cast<bool>(mFile); }

  private:
    friend class Parcel;
    void reset();

    // The bytes of an inline array, or of a pooled file once data() copied them.
    mutable std::vector<uint8_t> mCopy;
    mutable const uint8_t* mData = nullptr;
    size_t mSize = 0;
    void* mMapping = nullptr;  // owned: mSize bytes mapped read-only from mFile
    UniqueFd mFile;
};

// Where a list or record being read ends: given by Parcel::enterList() or
// enterRecord(), handed back to leaveGroup().
struct ParcelGroup {
    size_t end = 0;
    size_t outerEnd = 0;
};

class Parcel {
  public:
    Parcel();
    ~Parcel();
    Parcel(Parcel&& other) noexcept;
    Parcel& operator=(Parcel&& other) noexcept;
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    [[nodiscard]] status_t writeInt32(int32_t value);
    [[nodiscard]] status_t writeString16(const String16& text);
    [[nodiscard]] status_t writeInterfaceToken(const String16& interfaceName);
    // Null writes a NullObject item. Otherwise asks the object for a new
    // connection (IObject::openConnection) and writes an Object item with it.
    [[nodiscard]] status_t writeStrongObject(const sp<IObject>& object);
    // Writes an Object item for a connection fd the caller already has
    // (consumed, also on failure); an invalid fd writes a NullObject item.
    [[nodiscard]] status_t writeObjectFd(UniqueFd fd);
    [[nodiscard]] status_t writeInt64(int64_t value);
    [[nodiscard]] status_t writeBool(bool value);
    [[nodiscard]] status_t writeDouble(double value);
    // `size` bytes (at most kParcelMaxByteArrayBytes): inline up to
    // kParcelSharedThresholdBytes, above it in a memory file. That file comes from
    // this process's pool when one is free (reused once every receiver has closed
    // it; receivers read it as a copy, since this process keeps write access), else
    // it is a sealed one (writeSharedByteArray). STATUS_NO_MEMORY when no memory
    // file can be made.
    [[nodiscard]] status_t writeByteArray(const uint8_t* bytes, size_t size);
    // Always in a sealed memory file, whatever the size: written once, then sealed
    // against writing, shrinking and growing, so that neither this process nor the
    // receiver can change it afterwards. For bytes the receiver keeps or passes on.
    [[nodiscard]] status_t writeSharedByteArray(const uint8_t* bytes, size_t size);
    // A byte array read before: a shared one sends the same sealed file again (no
    // copy), an inline one inline again (so an array passed on keeps its form).
    [[nodiscard]] status_t writeByteArray(const ByteArray& bytes);
    // Writes a FileDescriptor item for any fd (consumed, also on failure; the
    // receiver gets its own descriptor of the same open file). STATUS_BAD_VALUE for
    // an invalid fd.
    [[nodiscard]] status_t writeFileDescriptor(UniqueFd fd);

    // Lists and records. beginList() starts a list whose items must all be of
    // `elementType` (ByteArray for byte arrays of either form; not None, nor
    // SharedByteArray): a write of another type fails with STATUS_BAD_TYPE, the
    // item past kParcelMaxListItems with STATUS_TOO_LARGE. beginRecord() starts a
    // record, whose fields may be any items. Every begin is closed by its end (the
    // innermost first; STATUS_BAD_VALUE otherwise), at most kParcelMaxDepth deep
    // (STATUS_TOO_LARGE). Until then the parcel is not complete: sent as it is, the
    // receiver finds it malformed from the open group on.
    [[nodiscard]] status_t beginList(ParcelItem elementType);
    [[nodiscard]] status_t endList();
    [[nodiscard]] status_t beginRecord();
    [[nodiscard]] status_t endRecord();

    [[nodiscard]] status_t readInt32(int32_t* out) const;
    [[nodiscard]] status_t readString16(String16* out) const;
    // The next string item; an empty string when the next item is no string.
    String16 readString16() const;
    // A string, or an Int32 -1 standing for an absent string (*isNull = true).
    [[nodiscard]] status_t readString16OrNull(String16* out, bool* isNull) const;
    [[nodiscard]] status_t readInterfaceToken(String16* interfaceName) const;
    // Takes the object of an Object or NullObject item out of the parcel: an Object
    // gives a RemoteObject that owns the connection (so a handler can take an object
    // it was given from the const parcel it receives), NullObject gives null. The
    // connection is the caller's from then on: taking the same item again fails
    // with STATUS_BAD_VALUE (and leaves the read position where it was).
    [[nodiscard]] status_t takeStrongObject(sp<IObject>* out) const;
    // The same, giving the raw connection fd (invalid for NullObject).
    [[nodiscard]] status_t takeObjectFd(UniqueFd* out) const;
    [[nodiscard]] status_t readInt64(int64_t* out) const;
    [[nodiscard]] status_t readBool(bool* out) const;
    [[nodiscard]] status_t readDouble(double* out) const;
    // Either form of byte array. The vector form copies the bytes (reusing the
    // vector's capacity); the ByteArray form keeps a shared array mapped read-only
    // (no copy: for bytes kept long, or passed on) and an inline one copied. A shared
    // array stays in the parcel, so it can be read again. STATUS_NO_MEMORY when it
    // cannot be mapped.
    [[nodiscard]] status_t readByteArray(std::vector<uint8_t>* out) const;
    [[nodiscard]] status_t readByteArray(ByteArray* out) const;
    // Takes the fd of a FileDescriptor item out of the parcel: the caller owns it,
    // and a second read of the same item fails with STATUS_BAD_VALUE.
    [[nodiscard]] status_t takeFileDescriptor(UniqueFd* out) const;

    // Enters the list or record at the read position: from then on reads see only
    // its items (STATUS_NOT_ENOUGH_DATA after the last), until leaveGroup(*group)
    // moves the read position past its end, skipping whatever was not read: the
    // fields of a newer writer that this reader does not know. enterList() says
    // the element type (ByteArray for both forms) and the item count.
    [[nodiscard]] status_t enterList(ParcelItem* elementType, size_t* count,
                                     ParcelGroup* group) const;
    [[nodiscard]] status_t enterRecord(ParcelGroup* group) const;
    void leaveGroup(const ParcelGroup& group) const;

    // Type of the next item, None at the end or at a malformed tail.
    ParcelItem peekItem() const;
    size_t readPosition() const { return mReadPos; }
    // Moves the read position to an item boundary previously returned by
    // readPosition() (0 is the start). Inside a list or record, reads still stop at
    // its end until leaveGroup().
    void setReadPosition(size_t position) const { mReadPos = position; }

    // The encoded bytes and fds, for the transport.
    const uint8_t* data() const;
    size_t dataSize() const { return mSize; }
    const std::vector<UniqueFd>& objectFds() const { return mFds; }

    // Rebuilding from received bytes. prepareReceive() empties the parcel and gives a
    // buffer of `size` bytes (size <= kParcelMaxBytes) to fill; finishReceive() then
    // validates every item against the bytes and the fds that came with them. The
    // longest valid prefix of items stays readable. Returns STATUS_OK when every byte
    // and every fd is accounted for; STATUS_BAD_VALUE when a tail does not decode or
    // an Object item has no fd (reads stop before it; print shows it) or fds are left
    // over (those are closed).
    uint8_t* prepareReceive(size_t size);
    [[nodiscard]] status_t finishReceive(std::vector<UniqueFd> fds);
    // Both steps at once, copying `size` bytes.
    [[nodiscard]] status_t setData(const uint8_t* bytes, size_t size,
                                   std::vector<UniqueFd> fds = {});

    // Start of the tail that did not decode, or dataSize() when all did.
    size_t validSize() const { return mValidSize; }

    // Empties the parcel (closing its fds).
    void clear();

    // One line, no newline: "Parcel()" or "Parcel(i32 7, s16 \"hi\", null, object,
    // token \"a.B\")"; in quotes \" \\ \n \t \r, and \uXXXX (lower-case hex) for any
    // other unit outside 0x20..0x7E; a tail that does not decode shows as
    // "<malformed: N bytes at offset K>". The other items: "i64 -5", "bool true",
    // "f64 0.25" (shortest form that reads back the same; "nan", "inf", "-inf"),
    // "bytes[3] 00ff10" (lower-case hex, the first 32 bytes then "..."), "shared
    // bytes[N]" (not mapped to print), "fd", "list i32[2](i32 1, i32 2)" (the
    // element type as its items print it; "bytes" for byte arrays), "record(...)".
    // `flags` is reserved (0).
    void print(TextOutput& out, unsigned int flags = 0) const;

  private:
    [[nodiscard]] status_t reserveItem(ParcelItem tag, size_t bytes, uint8_t** at);
    [[nodiscard]] status_t writeWords(ParcelItem tag, uint64_t value, size_t words);
    [[nodiscard]] status_t writeInlineByteArray(const uint8_t* bytes, size_t size);
    [[nodiscard]] status_t readWords(ParcelItem tag, uint64_t* value) const;
    [[nodiscard]] status_t writeFdItem(ParcelItem tag, uint32_t word, UniqueFd fd);
    [[nodiscard]] status_t beginGroup(ParcelItem tag, uint32_t elementType);
    [[nodiscard]] status_t endGroup(ParcelItem tag);
    // Enters the list or record (`tag`) at the read position; *at is its first byte.
    [[nodiscard]] status_t enterGroup(ParcelItem tag, const uint8_t** at, ParcelGroup* group) const;
    // Index in mFds of the fd of the fd-carrying item at the read position.
    [[nodiscard]] status_t fdIndexAtReadPosition(size_t* index) const;
    size_t readLimit() const { return mReadEnd < mValidSize ? mReadEnd : mValidSize; }
    // The well-formed item at the read position, when its tag is `tag` (None: any):
    // its first byte and its length. STATUS_NOT_ENOUGH_DATA past the valid items,
    // STATUS_BAD_TYPE for another tag.
    [[nodiscard]] status_t itemAtReadPosition(ParcelItem tag, const uint8_t** at,
                                              size_t* length) const;
    [[nodiscard]] status_t writeString(ParcelItem tag, const String16& text);
    [[nodiscard]] status_t readString(ParcelItem tag, String16* out) const;
    // Sets mValidSize; returns how many fds the valid items take.
    size_t validate();

    static constexpr size_t kInlineBytes = 256;
    uint8_t mInline[kInlineBytes];
    uint8_t* mHeap = nullptr;  // owned; used once the bytes outgrow mInline
    size_t mCapacity = kInlineBytes;
    size_t mSize = 0;
    size_t mValidSize = 0;
    mutable size_t mReadPos = 0;
    // Reading an object takes its fd out, also from a const parcel: the fds, like
    // the read position, are the reader's to move.
    mutable std::vector<UniqueFd> mFds;
    mutable size_t mNextFd = 0;     // fd index of the first Object item at or after mFdScanPos
    mutable size_t mFdScanPos = 0;  // an item boundary at or before the read position
    // Reads stop here: the end of the list or record being read.
    mutable size_t mReadEnd = SIZE_MAX;
    // Offsets of the lists and records being written, outermost first.
    uint32_t mOpen[kParcelMaxDepth];
    size_t mOpenDepth = 0;
};

TextOutput& operator<<(TextOutput& out, const Parcel& parcel);

// Copies the next item of `from` to the end of `to`, as it came: a value as the same
// value, an object reference as the same connection and an fd as the same open file
// (both taken out of `from`), a shared byte array as the same sealed memory file, a
// list or record whole. STATUS_OK, or the first failure (STATUS_BAD_TYPE at the end
// of the items). What echoes a call, and what generated code passes items on with.
[[nodiscard]] status_t copyParcelItem(const Parcel& from, Parcel* to);
// Copies every item from the read position to the end of the parcel, or of the list
// or record entered: STATUS_OK, or the first failure.
[[nodiscard]] status_t copyParcelItems(const Parcel& from, Parcel* to);

// ---------------------------------------------------------------------------------
// Objects

// Call code answered by every object with its interface name, the first string of
// the reply. The characters '_' 'N' 'T' 'F', first in the most significant byte.
constexpr uint32_t INTERFACE_QUERY_CODE = 0x5F4E5446;
// Codes 0x5F000000..0x5FFFFFFF are reserved for the platform.
constexpr uint32_t kFirstReservedCode = 0x5F000000;
constexpr uint32_t kLastReservedCode = 0x5FFFFFFF;
// The other reserved codes the platform uses, declared here alone. Answered by the
// host of an object for its connections, before the object's handler:
// asks for a new connection to the same object, the reply holding it as an Object
// item (how a reference is handed on to a third process): '_' 'C' 'L' 'N';
constexpr uint32_t kCloneCode = 0x5F434C4E;
// the manager's hand-over of a client connection, and its notice that a name was
// taken over, on a registration connection only (see manager_protocol.h).
constexpr uint32_t kHostConnect = 0x5F434F4E;   // '_' 'C' 'O' 'N'
constexpr uint32_t kHostReplaced = 0x5F52504C;  // '_' 'R' 'P' 'L'
// Answered by an object itself, without a token: a service generated from an
// interface definition gives the definition's text, the reply's one s16 item (see
// platform/interface.h); other objects STATUS_UNKNOWN_CODE. '_' 'D' 'S' 'C'.
constexpr uint32_t kDescribeCode = 0x5F445343;

// ---------------------------------------------------------------------------------
// A service's own errors

// An error a service answers with, told apart from the platform's statuses (a
// handler that returns STATUS_DEAD_OBJECT would look like a dead connection; one
// that returns a service error cannot): a code of the service's own (its interface
// says what each means; 0 and below are not used) and a message for people.
struct ServiceError {
    int32_t code = 0;
    String16 message;
};
// Longest message carried, in UTF-16 units; a longer one is cut to it.
constexpr size_t kMaxServiceErrorUnits = 1024;

// For a handler: writes the error into `reply` (replacing what it held) and returns
// STATUS_SERVICE_ERROR, so `return writeServiceError(reply, 2, u"no such key");`
// answers the call with it. STATUS_BAD_VALUE for a code below 1. On the wire it is
// a reply with status STATUS_SERVICE_ERROR holding i32 code and s16 message; a
// peer of an earlier version sees the status alone.
[[nodiscard]] status_t writeServiceError(Parcel* reply, int32_t code, const String16& message);
// For a caller whose call failed with STATUS_SERVICE_ERROR: the error from its
// reply (read from its start; the read position is left as it was).
// STATUS_BAD_VALUE when the reply holds none.
[[nodiscard]] status_t readServiceError(const Parcel& reply, ServiceError* out);

// Call flags.
constexpr uint32_t FLAG_ONEWAY = 0x1;  // no reply is sent or awaited

// Told once that an object is gone: see IObject::addDeathNotice.
class DeathNotice : public RefBase {
  public:
    // Runs on a host loop thread, at most once per notice and object. May call
    // anything, including the object (which then fails with STATUS_DEAD_OBJECT).
    virtual void objectGone() = 0;
};

class IObject : public RefBase {
  public:
    // Sends one call and waits for its reply (unless FLAG_ONEWAY). Returns STATUS_OK
    // with *reply filled (reply may be null for a one-way call), or the call's
    // failure: the object's own status, STATUS_DEAD_OBJECT when the peer is gone
    // (also mid-call), STATUS_TIMED_OUT after callTimeoutMs(), STATUS_TOO_LARGE,
    // STATUS_FAILED_CALL. A one-way call to a remote object never waits: it is sent
    // whole at once, or fails with STATUS_WOULD_BLOCK when the peer has left as much
    // unread as its connection holds (a later call may go through), or with
    // STATUS_DEAD_OBJECT when the connection could take only part of it (it is then
    // closed). Thread-safe; calls on one object are serialised.
    [[nodiscard]] virtual status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                                          uint32_t flags = 0) = 0;
    // Makes a new connection to this object for handing to another process (in a
    // parcel). The caller owns *out.
    [[nodiscard]] virtual status_t openConnection(UniqueFd* out) = 0;
    virtual bool isRemote() const = 0;
    // invoke() bounded by `timeoutMs` (the whole call: send and reply) instead of
    // callTimeoutMs(). An object in this process runs the call directly, unbounded.
    [[nodiscard]] virtual status_t invokeWithTimeout(uint32_t code, const Parcel& data,
                                                     Parcel* reply, uint32_t flags,
                                                     int32_t timeoutMs);

    // Asks to be told, once, when this remote object is gone: its process ended, or
    // its connection hung up or failed. Costs no call and nothing on the call path;
    // the notice runs on a host loop thread of this process (the loop is started if
    // it is not running). On an object that is gone already it runs at once (on a
    // loop thread all the same). STATUS_OK; STATUS_BAD_VALUE for a null notice or an
    // object in this process (it lives as long as it is referenced, so it never goes).
    [[nodiscard]] virtual status_t addDeathNotice(const sp<DeathNotice>& notice);
    // Withdraws a notice added on this object: STATUS_OK when it will not run;
    // STATUS_NAME_NOT_FOUND when it ran already (or is running) or was never added.
    [[nodiscard]] virtual status_t cancelDeathNotice(const sp<DeathNotice>& notice);
};

// Bound on waiting for a reply, for every call this process makes. Default 10000.
void setCallTimeoutMs(int32_t milliseconds);
int32_t callTimeoutMs();

// ---------------------------------------------------------------------------------
// Service manager

// The environment variable naming the manager's socket, and the default path.
constexpr const char* kServiceManagerEnv = "ORVEX_SERVICE_MANAGER";
constexpr const char* kDefaultServiceManagerPath = "/run/orvex/servicemanager";

// What a watch on the registry is told (ServiceManager::watchNames). Every call
// runs on a host loop thread, one at a time and in the order the manager made the
// changes: first namesPresent(), then one call per change.
class RegistryListener : public RefBase {
  public:
    // The matching names registered when the watch began, in registration order.
    // Called again, with the names registered then, when the watch fell too far
    // behind the changes and some were not told: what it knew is replaced.
    virtual void namesPresent(const Vector<String16>& names) { (void)names; }
    virtual void nameAdded(const String16& name) { (void)name; }
    // Also when a name is taken over by another registration: nameRemoved() and then
    // nameAdded(), since references found before now reach the old one.
    virtual void nameRemoved(const String16& name) { (void)name; }
    // The watch ended without cancel(): the manager went away, or dropped this
    // watcher (it read nothing for the manager's peer timeout). Nothing more follows.
    virtual void watchEnded() {}
};

// A watch on the registry; it lasts until cancel(), until the last reference to it
// goes, or until the manager ends it (RegistryListener::watchEnded).
class RegistryWatch : public RefBase {
  public:
    // Ends the watch: once this returns, the listener is not called again (a call
    // already running on a loop thread finishes). Idempotent.
    virtual void cancel() = 0;
};

// The service manager as a client reaches it: made by connectServiceManager() or
// defaultServiceManager(). Services register with ServiceHost::addService (host.h).
class ServiceManager : public RefBase {
  public:
    // Lookups, listings and watches come in two forms: one that gives its result
    // and says why it has none (a status), and a shorter one that gives null or an
    // empty result for every failure alike. The statuses: STATUS_NAME_NOT_FOUND
    // (no such name registered), STATUS_BAD_VALUE (not a valid pattern),
    // STATUS_DEAD_OBJECT (the manager cannot be reached: it went away; see
    // whyUnreachable()), STATUS_TIMED_OUT (it did not answer in time),
    // STATUS_PERMISSION_DENIED or STATUS_LIMIT_REACHED (it refused this caller),
    // STATUS_BUSY (try again later). *out is written only on STATUS_OK.

    // The object registered under `name` in *out.
    [[nodiscard]] status_t findService(const String16& name, sp<IObject>* out);
    // The object registered under `name`, or null when none is (or on any failure).
    // One round trip: the reference is connected by its first call that needs it
    // (the interface query does not), through this manager. If the object is gone,
    // or the name was registered again, before that call, the call fails with
    // STATUS_DEAD_OBJECT, as does every later one: a reference never reaches
    // another registration of the name.
    sp<IObject> findService(const String16& name);
    // The object registered under `name` as soon as it is: now, or when the manager
    // says the name was added (no polling). Null when it is not registered within
    // `timeoutMs`, or the name is not valid, or the manager cannot be reached.
    sp<IObject> waitForService(const String16& name, int32_t timeoutMs);
    // The same in *out; STATUS_TIMED_OUT when the name is not registered in time.
    [[nodiscard]] status_t waitForService(const String16& name, int32_t timeoutMs,
                                          sp<IObject>* out);
    // Every registered name, in registration order; empty on failure.
    Vector<String16> listServiceNames();
    // The same in *out.
    [[nodiscard]] status_t listServiceNames(Vector<String16>* out);
    // Watches names matching `pattern` come and go: a name, a prefix followed by '*'
    // ("vendor.*"), or "*" for every name. The listener runs on this process's host
    // loop (started if it is not running). Null with *status (when given) set on
    // failure: STATUS_BAD_VALUE for a pattern that is not valid, STATUS_LIMIT_REACHED
    // when this uid has as many connections to the manager as it may, or a
    // transport failure.
    sp<RegistryWatch> watchNames(const String16& pattern, const sp<RegistryListener>& listener,
                                 status_t* status = nullptr);
    // The same with the watch in *out.
    [[nodiscard]] status_t watchNames(const String16& pattern, const sp<RegistryListener>& listener,
                                      sp<RegistryWatch>* out);

  protected:
    explicit ServiceManager(sp<IObject> object) : mObject(std::move(object)) {}

  private:
    sp<IObject> mObject;
};

// The socket path of the manager: $ORVEX_SERVICE_MANAGER when set and not empty,
// else kDefaultServiceManagerPath.
const char* serviceManagerPath();

// Connects to the manager at `path` and checks that it answers within
// `timeoutMs`; null when there is no socket, the connection is refused, or it does
// not answer in time.
sp<ServiceManager> connectServiceManager(const char* path, int32_t timeoutMs);
// The same in *out, saying why there is none: STATUS_DEAD_OBJECT when nothing
// listens at `path` (no such file, or the connection is refused: no manager
// runs there), STATUS_PERMISSION_DENIED when this user may not open it,
// STATUS_TIMED_OUT when the peer does not answer in time, STATUS_BAD_VALUE for a
// path that cannot name a socket. whyUnreachable() says it in words.
[[nodiscard]] status_t connectServiceManager(const char* path, int32_t timeoutMs,
                                             sp<ServiceManager>* out);

// connectServiceManager(serviceManagerPath(), a short bound of a second or two).
sp<ServiceManager> defaultServiceManager();
[[nodiscard]] status_t defaultServiceManager(sp<ServiceManager>* out);

// Why no connection to the manager's socket at `path` can be made now, in words
// for a diagnostic after a lookup or a registration failed (both report only a
// status, such as STATUS_DEAD_OBJECT): "no such file or directory (no manager
// runs there)", "connection refused (...)", "permission denied (...)", and so on.
// Tries one connect. Null when it succeeds: the manager is there, and the failure
// was elsewhere. The text is static. Thread-safe.
const char* whyUnreachable(const char* path);

}  // namespace platform
