// Test helper: a TextOutput that keeps everything emitted to it, and the printed
// form of a parcel as a std::string.
#pragma once

#include <string>

#include "platform/ipc.h"
#include "platform/text.h"

namespace platform::testing {

class CaptureOutput : public TextOutput {
  public:
    void emit(const char* text, size_t length) override {
        mText.append(text, length);
        ++mEmits;
    }
    const std::string& text() const { return mText; }
    size_t emits() const { return mEmits; }

  private:
    std::string mText;
    size_t mEmits = 0;
};

inline std::string printed(const Parcel& parcel) {
    CaptureOutput out;
    parcel.print(out);
    return out.text();
}

}  // namespace platform::testing
