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

std::string codeConstant(const std::string& methodName) {
    std::string name = "k" + methodName;
    if (name[1] >= 'a' && name[1] <= 'z')
        name[1] = static_cast<char>(name[1] - 'a' + 'A');
    return name;
}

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
            return "std::vector<uint8_t>";
        case Kind::Fd:
            return "platform::UniqueFd";
        case Kind::Object:
            return "platform::sp<platform::IObject>";
        case Kind::List:
            return "std::vector<" + cppType(type.element[0]) + ">";
        case Kind::Record:
            return type.name;
        case Kind::Interface:
            return classStem(type.name) + "Client";
    }
    return "void";
}

namespace {

bool isScalar(const Type& type) {
    return type.kind == Kind::Int32 || type.kind == Kind::Int64 || type.kind == Kind::Bool ||
           type.kind == Kind::Double;
}

}  // namespace

bool ownsResources(const Definition& definition, const Type& type) {
    switch (type.kind) {
        case Kind::Fd:
        case Kind::Object:
        case Kind::Interface:
            return true;
        case Kind::List:
            return ownsResources(definition, type.element[0]);
        case Kind::Record: {
            const Record* record = definition.findRecord(type.name);
            if (record == nullptr)
                return false;
            for (const Field& field : record->fields) {
                if (ownsResources(definition, field.type))
                    return true;
            }
            return false;
        }
        default:
            return false;
    }
}

std::string clientParameter(const Type& type) {
    return isScalar(type) ? cppType(type) : "const " + cppType(type) + "&";
}

std::string serviceParameter(const Definition& definition, const Type& type) {
    return ownsResources(definition, type) ? cppType(type) : clientParameter(type);
}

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
        case Kind::Fd:
            return "platform::writeFdCopy(" + parcel + ", " + value + ")";
        case Kind::Object:
            return at + "writeStrongObject(" + value + ")";
        case Kind::Interface:
            return at + "writeStrongObject(" + value + ".object())";
        case Kind::List:
            return "write" + listName(type) + "(" + parcel + ", " + value + ")";
        case Kind::Record:
            return "write" + type.name + "(" + parcel + ", " + value + ")";
    }
    return "";
}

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
            return parcel + ".readByteArray(" + out + ")";
        case Kind::Fd:
            return parcel + ".takeFileDescriptor(" + out + ")";
        case Kind::Object:
            return "platform::readObjectReference(" + parcel + ", " + nullable + ", " + out + ")";
        case Kind::Interface:
            return cppType(type) + "::read(" + parcel + ", " + nullable + ", " + out + ")";
        case Kind::List:
            return "read" + listName(type) + "(" + parcel + ", " + out + ")";
        case Kind::Record:
            return "read" + type.name + "(" + parcel + ", " + out + ")";
    }
    return "";
}

std::string listName(const Type& listType) {
    const Type& element = listType.element[0];
    const std::string nullable = element.nullable ? "Nullable" : "";
    switch (element.kind) {
        case Kind::Int32:
            return "Int32List";
        case Kind::Int64:
            return "Int64List";
        case Kind::Bool:
            return "BoolList";
        case Kind::Double:
            return "DoubleList";
        case Kind::String:
            return "StringList";
        case Kind::Bytes:
            return "BytesList";
        case Kind::Fd:
            return "FdList";
        case Kind::Object:
            return nullable + "ObjectList";
        case Kind::Interface:
            return nullable + classStem(element.name) + "List";
        case Kind::List:
            return listName(element) + "List";
        case Kind::Record:
            return element.name + "List";
    }
    return "";
}

std::string itemTag(const Type& type) {
    const char* tags[] = {"Int32",          "Int64",  "Bool", "Double", "String16", "ByteArray",
                          "FileDescriptor", "Object", "List", "Record", "Object"};
    return std::string("platform::ParcelItem::") + tags[static_cast<int>(type.kind)];
}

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
