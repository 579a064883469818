// The `list` command, the interface-name query and the display conversion of names.
//
// Each listed name is looked up again and asked for its interface name, so a service
// that left between the listing and the lookup, or that does not answer the query,
// still gets its line, with nothing between the brackets.
#include "listing.h"

namespace orvex {

using platform::IObject;
using platform::Parcel;
using platform::sp;
using platform::String16;
using platform::String8;
using platform::textOut;

String16 queryInterfaceName(const sp<IObject>& object) {
    if (!object)
        return String16();
    Parcel data;
    Parcel reply;
    if (object->invoke(platform::INTERFACE_QUERY_CODE, data, &reply, 0) != platform::STATUS_OK) {
        return String16();
    }
    return reply.readString16();
}

String8 toDisplayString(const String16& text) {
    String8 display;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (unit == 0)
            continue;
        // Printable ASCII as it is; a control unit (an escape sequence, a carriage
        // return that would forge a line) as '?', like anything past 7 bits.
        const bool printable = unit >= 0x20 && unit < 0x7F;
        display.append(printable ? static_cast<char>(unit) : '?');
    }
    return display;
}

void listCommand(platform::ServiceManager& manager) {
    platform::Vector<String16> names = manager.listServiceNames();
    textOut << "Found " << static_cast<unsigned int>(names.size()) << " services:\n";
    for (size_t i = 0; i < names.size(); ++i) {
        String16 name(names[i]);
        sp<IObject> object = manager.findService(name);
        textOut << static_cast<unsigned int>(i) << "\t" << toDisplayString(name) << ": ["
                << toDisplayString(queryInterfaceName(object)) << "]\n";
    }
}

}  // namespace orvex
