// String8: the parts that are not inline in text.h.
#include <cstring>

#include "platform/text.h"

namespace platform {

void String8::append(const char* text) {
    if (text != nullptr)
        mBytes.append(text, std::strlen(text));
}

}  // namespace platform
