// Strings, vectors, reference counting and text streams of the platform.
//
// String16 holds UTF-16 code units (service names, interface names and string
// arguments travel in this form); String8 holds bytes for display. TextOutput is a
// byte sink with one primitive, emit(); everything printed goes through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------
// String16

class String16 {
  public:
    String16() = default;
    // Decodes UTF-8 up to the terminating 0 byte. Code points beyond U+FFFF become
    // surrogate pairs; each malformed sequence (bad lead byte, missing or bad
    // continuation, overlong form, surrogate code point, value past U+10FFFF)
    // becomes one U+FFFD. 7-bit text converts unit for byte. Null gives "".
    explicit String16(const char* utf8);
    // The same for exactly `length` bytes (which may contain 0 bytes: each gives U+0000).
    String16(const char* utf8, size_t length);
    // Copies `length` UTF-16 units as they are (no validation: lone surrogates stay).
    String16(const char16_t* units, size_t length);

    size_t size() const { return mUnits.size(); }
    bool empty() const { return mUnits.empty(); }
    char16_t operator[](size_t index) const { return mUnits[index]; }
    const char16_t* data() const { return mUnits.data(); }

    void append(const String16& other) { mUnits.append(other.mUnits); }
    void append(char16_t unit) { mUnits.push_back(unit); }

    bool operator==(const String16& other) const { return mUnits == other.mUnits; }
    bool operator!=(const String16& other) const { return mUnits != other.mUnits; }
    // With std::hash below, a String16 is a key of std::map and std::unordered_map.
    bool operator<(const String16& other) const { return mUnits < other.mUnits; }

  private:
    std::u16string mUnits;
};

// ---------------------------------------------------------------------------------
// String8

class String8 {
  public:
    String8() = default;
    explicit String8(const char* text) { append(text); }
    String8(const char* text, size_t length) : mBytes(text, length) {}

    // Appends the bytes up to the first 0 byte (nothing for null).
    void append(const char* text);
    void append(const char* text, size_t length) { mBytes.append(text, length); }
    void append(char byte) { mBytes.push_back(byte); }

    size_t size() const { return mBytes.size(); }
    bool empty() const { return mBytes.empty(); }
    const char* c_str() const { return mBytes.c_str(); }
    char operator[](size_t index) const { return mBytes[index]; }

    bool operator==(const String8& other) const { return mBytes == other.mBytes; }
    bool operator!=(const String8& other) const { return mBytes != other.mBytes; }

  private:
    std::string mBytes;
};

// UTF-8 form of a UTF-16 string, for logs and services; a lone surrogate becomes U+FFFD.
String8 utf8Of(const String16& text);

// ---------------------------------------------------------------------------------
// Vector

// An ordered sequence that owns its elements.
template <typename T>
class Vector {
  public:
    size_t size() const { return mItems.size(); }
    bool empty() const { return mItems.empty(); }
    const T& operator[](size_t index) const { return mItems[index]; }
    T& operator[](size_t index) { return mItems[index]; }
    void push_back(T item) { mItems.push_back(std::move(item)); }
    void reserve(size_t count) { mItems.reserve(count); }
    void clear() { mItems.clear(); }
    auto begin() const { return mItems.begin(); }
    auto end() const { return mItems.end(); }

  private:
    std::vector<T> mItems;
};

// ---------------------------------------------------------------------------------
// Reference counting

// Base of every shared object. The count starts at 0; the first sp<> takes it to 1
// and the last release deletes the object. The counts are atomic: references may be
// taken and released on any thread. An object must be owned through sp<> from the
// moment it is made (sp<T>::make): one on the stack, or never handed to an sp, must
// not be given to anything that takes an sp of it.
class RefBase {
  public:
    void incStrong() const { mStrong.fetch_add(1, std::memory_order_relaxed); }
    void decStrong() const {
        if (mStrong.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }
    int32_t strongCount() const { return mStrong.load(std::memory_order_relaxed); }

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    // What weak references (wp<>) share with the object: made on the first weak
    // reference, told when the object goes, freed with the last weak reference.
    class WeakLink;
    // The object's link, made if it has none, with one more weak reference counted.
    WeakLink* acquireWeakLink() const;
    static void releaseWeakLink(WeakLink* link);
    // A strong reference through the link (counted: the caller adopts it), or null
    // once the last strong reference has gone.
    static const RefBase* promoteWeakLink(WeakLink* link);

  protected:
    RefBase() = default;
    virtual ~RefBase();

  private:
    // Takes a strong reference unless the count is 0 already (the object is going).
    bool tryIncStrong() const;
    // The last strong reference went: tells the weak link, then deletes the object.
    void destroy() const;

    mutable std::atomic<int32_t> mStrong{0};
    mutable std::atomic<WeakLink*> mWeakLink{nullptr};
};

// A counted strong reference; null is a valid value. Copying takes a reference,
// destruction or reassignment releases one. Made from a raw pointer only
// explicitly (sp<T>::make, or sp<T>(pointer) for an object already owned by an
// sp): an implicit conversion would let `this` or a stack object slip into an sp
// and be deleted when it is released.
template <typename T>
class sp {
  public:
    sp() = default;
    sp(std::nullptr_t) {}
    explicit sp(T* object) : mObject(object) {
        if (mObject)
            mObject->incStrong();
    }
    sp(const sp& other) : sp(other.mObject) {}
    sp(sp&& other) noexcept : mObject(std::exchange(other.mObject, nullptr)) {}
    template <typename U>
    sp(const sp<U>& other) : sp(static_cast<T*>(other.get())) {}
    template <typename U>
    sp(sp<U>&& other) noexcept : mObject(other.release()) {}
    ~sp() { clear(); }

    sp& operator=(const sp& other) {
        if (this != &other)
            sp(other).swap(*this);
        return *this;
    }
    sp& operator=(sp&& other) noexcept {
        sp(std::move(other)).swap(*this);
        return *this;
    }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    template <typename... Args>
    static sp make(Args&&... args) {
        return sp(new T(std::forward<Args>(args)...));
    }
    // Takes over a reference already counted for `object` (no increment).
    static sp adopt(T* object) {
        sp taken;
        taken.mObject = object;
        return taken;
    }

    T* get() const { return mObject; }
    T* operator->() const { return mObject; }
    T& operator*() const { return *mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    bool operator==(std::nullptr_t) const { return mObject == nullptr; }
    bool operator!=(std::nullptr_t) const { return mObject != nullptr; }
    bool operator==(const sp& other) const { return mObject == other.mObject; }
    bool operator!=(const sp& other) const { return mObject != other.mObject; }

    void clear() {
        if (T* old = std::exchange(mObject, nullptr))
            old->decStrong();
    }
    void swap(sp& other) noexcept { std::swap(mObject, other.mObject); }

    // Hands the reference to the caller without releasing it.
    [[nodiscard]] T* release() { return std::exchange(mObject, nullptr); }

  private:
    T* mObject = nullptr;
};

// A weak reference: it does not keep the object alive, and promote() gives a
// strong one while some other strong reference still does. For a holder that
// would otherwise make a cycle (a listener that holds what holds it, a service
// that keeps its clients' callbacks). Thread-safe like sp.
template <typename T>
class wp {
  public:
    wp() = default;
    wp(std::nullptr_t) {}
    wp(const sp<T>& object) : mObject(object.get()) {
        if (mObject)
            mLink = mObject->acquireWeakLink();
    }
    wp(const wp& other) : wp() { *this = other; }
    wp(wp&& other) noexcept
        : mObject(std::exchange(other.mObject, nullptr)),
          mLink(std::exchange(other.mLink, nullptr)) {}
    ~wp() { clear(); }

    wp& operator=(const wp& other) {
        if (this != &other) {
            clear();
            mObject = other.mObject;
            if (mObject)
                mLink = mObject->acquireWeakLink();
        }
        return *this;
    }
    wp& operator=(wp&& other) noexcept {
        if (this != &other) {
            clear();
            mObject = std::exchange(other.mObject, nullptr);
            mLink = std::exchange(other.mLink, nullptr);
        }
        return *this;
    }

    // A strong reference while the object lives, null after.
    sp<T> promote() const {
        if (mLink == nullptr || RefBase::promoteWeakLink(mLink) == nullptr)
            return nullptr;
        return sp<T>::adopt(mObject);
    }
    void clear() {
        if (RefBase::WeakLink* link = std::exchange(mLink, nullptr))
            RefBase::releaseWeakLink(link);
        mObject = nullptr;
    }

  private:
    T* mObject = nullptr;  // never dereferenced but through promote()
    RefBase::WeakLink* mLink = nullptr;
};

// ---------------------------------------------------------------------------------
// Text streams

class TextOutput {
  public:
    virtual ~TextOutput() = default;
    // Appends `length` bytes to the stream.
    virtual void emit(const char* text, size_t length) = 0;
    // Pushes buffered bytes to where the stream goes; a no-op for unbuffered streams.
    virtual void flush() {}
    // The errno of the first write that failed (bytes were lost), or 0.
    virtual int error() const { return 0; }
    // The destination is known to be gone: from now on nothing is written, and any
    // bytes the stream is given fail with `error`.
    virtual void setError(int error) { (void)error; }
};

TextOutput& operator<<(TextOutput& out, const char* text);     // up to the 0 byte
TextOutput& operator<<(TextOutput& out, unsigned int value);   // decimal digits
TextOutput& operator<<(TextOutput& out, int value);            // decimal, with '-'
TextOutput& operator<<(TextOutput& out, const String8& text);  // its bytes

// The two process streams. textOut (standard output) is buffered and flushed when
// full, on flush() and at process exit; textErr (standard error) writes through at
// once, so every diagnostic is out before the next step. Neither is thread-safe;
// they are meant for the process's main thread.
extern TextOutput& textOut;
extern TextOutput& textErr;

}  // namespace platform

template <>
struct std::hash<platform::String16> {
    size_t operator()(const platform::String16& text) const noexcept {
        return std::hash<std::u16string_view>{}(std::u16string_view(text.data(), text.size()));
    }
};
