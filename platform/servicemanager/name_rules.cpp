// Which service names the manager accepts.
#include "name_rules.h"

#include "platform/manager_protocol.h"

namespace platform::manager {

namespace {

// Compares UTF-16 units against ASCII ranges only, so every unit above 0x7F, every control unit
// and the space fall outside each test and are refused.
bool isNameUnit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'_' || unit == u'-' ||
           unit == u'/';
}

}  // namespace

bool isValidServiceName(const String16& name) {
    // Length is counted in UTF-16 units, and an empty name is refused here, before the loop.
    if (name.empty() || name.size() > kMaxServiceNameUnits)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!isNameUnit(name[i]))
            return false;
    }
    return true;
}

}  // namespace platform::manager
