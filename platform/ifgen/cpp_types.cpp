// Definition types as C++: one switch per question, so that a type added to the
// language is added in one place.
#include "cpp_types.h"

namespace ifgen {

std::string classStem(const std::string& interfaceName) {
    if (interfaceName.size() > 1 && interfaceName[0] == 'I' && interfaceName[1] >= 'A' &&
        interfaceName[1] <= 'Z') {
        return interfaceName.substr(1);
    }
    return interfaceName;
}

// Only a lowercase ASCII first letter is raised, so "add" gives "kAdd" and "Add" gives "kAdd" too.
// Two method names that differ only in their first letter's case yield the same constant.
std::string codeConstant(const std::string& methodName) {
    std::string name = "k" + methodName;
    if (name[1] >= 'a' && name[1] <= 'z')
        name[1] = static_cast<char>(name[1] - 'a' + 'A');
    return name;
}

std::string qualified(const Type& type, const std::string& name) {
    // A type of the file's own comes back bare. An imported one is spelled from the global
    // namespace, so the generated code's own package namespace cannot capture the lookup.
    if (type.from == nullptr)
        return name;
    return "::" + type.from->packageName("::") + "::" + name;
}

// Only String's nullability shows in the C++ type. A nullable Object or Interface is a possibly
// null reference of the same type. Bytes and SharedBytes share one type, and an Array's bound is
// not part of its vector.
std::string cppType(const Type& type) {
    switch (type.kind) {
        case Kind::Int32:
            return "int32_t";
        case Kind::Int64:
            return "int64_t";
        case Kind::Bool:
            return "bool";
        case Kind::Double:
            return "double";
        case Kind::String:
            return type.nullable ? "std::optional<platform::String16>" : "platform::String16";
        case Kind::Bytes:
        case Kind::SharedBytes:
            return "std::vector<uint8_t>";
        case Kind::Fd:
            return "platform::UniqueFd";
        case Kind::Object:
            return "platform::sp<platform::IObject>";
        case Kind::List:
        case Kind::Array:
            return "std::vector<" + cppType(type.element[0]) + ">";
        case Kind::Record:
            return qualified(type, type.name);
        case Kind::Interface:
            return qualified(type, classStem(type.name) + "Client");
        case Kind::Rest:
            return "platform::Parcel";
    }
    // Reached only for a Kind value that no case names.
    return "void";
}

namespace {

// The four kinds that clientParameter passes by value.
bool isScalar(const Type& type) {
    return type.kind == Kind::Int32 || type.kind == Kind::Int64 || type.kind == Kind::Bool ||
           type.kind == Kind::Double;
}

}  // namespace

// `definition` is the file in which `type` is written. The walk goes down through list and array
// elements and every field (or union alternative) of a record. For example, list<Frame>, where
// Frame has an fd field, gives true. Nullability does not matter.
bool ownsResources(const Definition& definition, const Type& type) {
    switch (type.kind) {
        case Kind::Fd:
        case Kind::Object:
        case Kind::Interface:
            return true;
        case Kind::List:
        case Kind::Array:
            return ownsResources(definition, type.element[0]);
        case Kind::Record: {
            const Record* record = definition.recordOf(type);
            // An unresolved record owns nothing.
            if (record == nullptr)
                return false;
            // The record's fields name types as its own file sees them.
            const Definition& owner = type.from != nullptr ? *type.from : definition;
            // One owning field is enough. A record that nests itself through a record field would
            // recurse here without end.
            for (const Field& field : record->fields) {
                if (ownsResources(owner, field.type))
                    return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// i64 gives "int64_t"; string gives "const platform::String16&". An Interface becomes a const
// reference to its Client class.
std::string clientParameter(const Type& type) {
    return isScalar(type) ? cppType(type) : "const " + cppType(type) + "&";
}

// An fd gives "platform::UniqueFd" by value, so the service method can keep it. A record or list
// owning nothing stays a const reference.
std::string serviceParameter(const Definition& definition, const Type& type) {
    return ownsResources(definition, type) ? cppType(type) : clientParameter(type);
}

// record() in the generated header writes no " = " for an empty result, leaving class types to
// their default constructors.
std::string initialValue(const Type& type) {
    switch (type.kind) {
        case Kind::Int32:
        case Kind::Int64:
            return "0";
        case Kind::Bool:
            return "false";
        case Kind::Double:
            return "0.0";
        default:
            return "";
    }
}

// Int32 with parcel "&data" and value "n" gives "data.writeInt32(n)"; with parcel "reply" it gives
// "reply->writeInt32(n)". The free helpers (optional strings, fds, lists, records) take `parcel`
// exactly as passed, as a pointer expression.
std::string writeExpression(const Type& type, const std::string& parcel, const std::string& value) {
    // "&data" is written to as "data.", a pointer "reply" as "reply->".
    const std::string at = parcel[0] == '&' ? parcel.substr(1) + "." : parcel + "->";
    switch (type.kind) {
        case Kind::Int32:
            return at + "writeInt32(" + value + ")";
        case Kind::Int64:
            return at + "writeInt64(" + value + ")";
        case Kind::Bool:
            return at + "writeBool(" + value + ")";
        case Kind::Double:
            return at + "writeDouble(" + value + ")";
        case Kind::String:
            return type.nullable ? "platform::writeOptionalString(" + parcel + ", " + value + ")"
                                 : at + "writeString16(" + value + ")";
        case Kind::Bytes:
            return at + "writeByteArray(" + value + ".data(), " + value + ".size())";
        case Kind::SharedBytes:
            return at + "writeSharedByteArray(" + value + ".data(), " + value + ".size())";
        case Kind::Fd:
            return "platform::writeFdCopy(" + parcel + ", " + value + ")";
        case Kind::Object:
            return at + "writeStrongObject(" + value + ")";
        case Kind::Interface:
            // A client value goes on the wire as the object it refers to.
            return at + "writeStrongObject(" + value + ".object())";
        case Kind::List:
        case Kind::Array:
            return "write" + listName(type) + "(" + parcel + ", " + value + ")";
        case Kind::Record:
            return qualified(type, "write" + type.name) + "(" + parcel + ", " + value + ")";
        case Kind::Rest:
            // For Rest, `value` is the source Parcel whose items are copied into `parcel`.
            return "platform::copyParcelItems(" + value + ", " + parcel + ")";
    }
    return "";
}

// Here `parcel` always names a Parcel object, read with ".". Int64 from "data" into "&count" gives
// "data.readInt64(&count)". The nullable flag reaches only the Object and Interface readers, which
// refuse a null reference when it is false.
std::string readExpression(const Type& type, const std::string& parcel, const std::string& out) {
    const std::string nullable = type.nullable ? "true" : "false";
    switch (type.kind) {
        case Kind::Int32:
            return parcel + ".readInt32(" + out + ")";
        case Kind::Int64:
            return parcel + ".readInt64(" + out + ")";
        case Kind::Bool:
            return parcel + ".readBool(" + out + ")";
        case Kind::Double:
            return parcel + ".readDouble(" + out + ")";
        case Kind::String:
            return type.nullable ? "platform::readOptionalString(" + parcel + ", " + out + ")"
                                 : parcel + ".readString16(" + out + ")";
        case Kind::Bytes:
        case Kind::SharedBytes:
            // Both byte kinds are read the same way; only their writers differ.
            return parcel + ".readByteArray(" + out + ")";
        case Kind::Fd:
            return parcel + ".takeFileDescriptor(" + out + ")";
        case Kind::Object:
            return "platform::readObjectReference(" + parcel + ", " + nullable + ", " + out + ")";
        case Kind::Interface:
            // Uses the generated Client class's static read, qualified when imported.
            return cppType(type) + "::read(" + parcel + ", " + nullable + ", " + out + ")";
        case Kind::List:
        case Kind::Array:
            return "read" + listName(type) + "(" + parcel + ", " + out + ")";
        case Kind::Record:
            return qualified(type, "read" + type.name) + "(" + parcel + ", " + out + ")";
        case Kind::Rest:
            // Only a client reads the rest of a reply: its own Parcel.
            return "platform::takeRemainingItems(&" + parcel + ", " + out + ")";
    }
    return "";
}

namespace {

// "Int32", "NullableObject", "StringList", "StringArray64": a type as a name.
std::string typeStem(const Type& type) {
    // Only String, Object and Interface take the "Nullable" prefix. Nesting reads inside out:
    // list<array<string, 64>> gives "StringArray64List".
    const std::string nullable = type.nullable ? "Nullable" : "";
    switch (type.kind) {
        case Kind::Int32:
            return "Int32";
        case Kind::Int64:
            return "Int64";
        case Kind::Bool:
            return "Bool";
        case Kind::Double:
            return "Double";
        case Kind::String:
            return nullable + "String";
        case Kind::Bytes:
            return "Bytes";
        case Kind::SharedBytes:
            return "SharedBytes";
        case Kind::Fd:
            return "Fd";
        case Kind::Object:
            return nullable + "Object";
        case Kind::Interface:
            return nullable + classStem(type.name);
        case Kind::List:
            return typeStem(type.element[0]) + "List";
        case Kind::Array:
            return typeStem(type.element[0]) + "Array" + std::to_string(type.bound);
        case Kind::Record:
            // A record contributes its bare name, without its package.
            return type.name;
        case Kind::Rest:
            return "Rest";
    }
    return "";
}

}  // namespace

// Names the whole list or array type, not its element: list<i32> gives "Int32List".
std::string listName(const Type& listType) {
    return typeStem(listType);
}

// Only the first item counts. Every list is "List" whatever its element, and an Array is "Int32"
// because its count is written first. Two union alternatives with the same result cannot be told
// apart on reading.
std::string itemName(const Type& type) {
    switch (type.kind) {
        case Kind::Int32:
        case Kind::Array:  // its count comes first
            return "Int32";
        case Kind::Int64:
            return "Int64";
        case Kind::Bool:
            return "Bool";
        case Kind::Double:
            return "Double";
        case Kind::String:
            return "String16";
        case Kind::Bytes:
        case Kind::SharedBytes:
            return "ByteArray";
        case Kind::Fd:
            return "FileDescriptor";
        case Kind::Object:
        case Kind::Interface:
            return "Object";
        case Kind::List:
            return "List";
        case Kind::Record:
            return "Record";
        case Kind::Rest:
            return "None";
    }
    return "None";
}

std::string itemTag(const Type& type) {
    return "platform::ParcelItem::" + itemName(type);
}

// Printable ASCII and bytes from 0x80 up are copied as they are. Only the quote, the backslash,
// the three named controls and the other control bytes are escaped.
std::string cppStringLiteral(const std::string& text) {
    std::string literal = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                literal += "\\\"";
                break;
            case '\\':
                literal += "\\\\";
                break;
            case '\n':
                literal += "\\n";
                break;
            case '\t':
                literal += "\\t";
                break;
            case '\r':
                literal += "\\r";
                break;
            default:
                // For example, text "a", byte 0x01, "b" becomes "a\x01""b", because a hex escape
                // keeps consuming hex digits and would otherwise read \x01b as one character.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    static const char* kHex = "0123456789abcdef";
                    const auto byte = static_cast<unsigned char>(c);
                    literal += "\\x";
                    literal += kHex[byte >> 4];
                    literal += kHex[byte & 0xf];
                    literal += "\"\"";  // ends the hex escape before the next character
                } else {
                    literal += c;
                }
        }
    }
    return literal + "\"";
}

}  // namespace ifgen
