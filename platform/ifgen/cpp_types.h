// How each definition type is spelled in generated C++: its type, how it is passed,
// and the expression that writes or reads it.
#pragma once

#include <string>

#include "definition.h"

namespace ifgen {

// "ICounter" -> "Counter": the stem of the generated class names (an interface
// named I followed by a capital drops the I), so ICounter gives CounterClient
// and CounterService.
std::string classStem(const std::string& interfaceName);
// "add" -> "kAdd": the constant of a method's code.
std::string codeConstant(const std::string& methodName);

// `name` as this file's generated code names it: in the imported file's own
// package's namespace ("::media::writeFrame") when `type` is imported.
std::string qualified(const Type& type, const std::string& name);
// The C++ type holding a value.
std::string cppType(const Type& type);
// Whether the value owns something (an fd or an object reference), so that it is
// handed to a service method by value, to keep.
bool ownsResources(const Definition& definition, const Type& type);
// A client method's parameter: scalars by value, the rest by const reference.
std::string clientParameter(const Type& type);
// A service method's parameter: by value when it owns resources, else as a client's.
std::string serviceParameter(const Definition& definition, const Type& type);
// "0", "false", "" ...: what a local is initialised with ("" for class types).
std::string initialValue(const Type& type);

// The status_t expression writing `value` into the Parcel* `parcel`.
std::string writeExpression(const Type& type, const std::string& parcel, const std::string& value);
// The status_t expression reading into the pointer `out` from the Parcel& `parcel`.
std::string readExpression(const Type& type, const std::string& parcel, const std::string& out);
// "Int32List", "FrameList", "StringArray64": the name of a list's or an array's
// helpers (writeInt32List, readInt32List).
std::string listName(const Type& listType);
// "Int32": the parcel item a value of the type starts with (an array's count;
// "None" for the rest of the items). Unions tell their alternatives apart by it.
std::string itemName(const Type& type);
// "platform::ParcelItem::Int32": the same as the generated code names it.
std::string itemTag(const Type& type);

// A C++ string literal holding `text` (UTF-8 bytes as they are, escapes where needed).
std::string cppStringLiteral(const std::string& text);

}  // namespace ifgen
