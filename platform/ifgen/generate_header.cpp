// The generated header: what a client or a service author reads and uses.
#include <functional>

#include "cpp_types.h"
#include "generator.h"

namespace ifgen {

std::string docComment(const std::string& doc, const std::string& indent) {
    std::string text;
    size_t start = 0;
    while (start <= doc.size() && !doc.empty()) {
        size_t end = doc.find('\n', start);
        if (end == std::string::npos)
            end = doc.size();
        const std::string line = doc.substr(start, end - start);
        text += indent;
        text += line.empty() ? "//\n" : "// " + line + "\n";
        start = end + 1;
    }
    return text;
}

std::string wrapped(const std::string& indent, const std::string& head,
                    const std::vector<std::string>& items, const std::string& tail) {
    std::string oneLine = indent + head;
    for (size_t i = 0; i < items.size(); i++)
        oneLine += (i == 0 ? "" : ", ") + items[i];
    oneLine += tail;
    if (oneLine.size() <= 100 || items.size() < 2)
        return oneLine + "\n";
    const std::string under(indent.size() + head.size(), ' ');
    std::string text = indent + head;
    for (size_t i = 0; i < items.size(); i++)
        text += (i == 0 ? "" : ",\n" + under) + items[i];
    return text + tail + "\n";
}

namespace {

std::string constantType(const Type& type) {
    return type.kind == Kind::String ? "const char*" : cppType(type);
}

std::string constantValue(const Constant& constant) {
    if (constant.type.kind == Kind::String)
        return cppStringLiteral(constant.value.substr(1));
    if (constant.type.kind == Kind::Int64)
        return "INT64_C(" + constant.value + ")";
    return constant.value;
}

// ICounter: the token, the method codes, the constants and the errors.
std::string definitions(const Definition& definition, const Interface& interface) {
    std::string text = docComment(interface.doc, "");
    text += "struct " + interface.name + " {\n";
    text += "    static constexpr const char* kName = " +
            cppStringLiteral(definition.token(interface)) + ";\n";
    for (const Method& method : interface.methods) {
        text += "    static constexpr uint32_t " + codeConstant(method.name) + " = " +
                std::to_string(method.code) + ";\n";
    }
    for (const Constant& constant : interface.constants) {
        text += docComment(constant.doc, "    ");
        text += "    static constexpr " + constantType(constant.type) + " " + constant.name +
                " = " + constantValue(constant) + ";\n";
    }
    if (!interface.errors.empty()) {
        text += "    // The service's own errors (ServiceError::code).\n";
        text += "    enum Error : int32_t {\n";
        for (const ErrorCode& error : interface.errors) {
            text += docComment(error.doc, "        ");
            text += "        " + error.name + " = " + std::to_string(error.code) + ",\n";
        }
        text += "    };\n";
    }
    return text + "};\n\n";
}

// {"int32_t amount", "int32_t* count"} for a method's parameters and results.
std::vector<std::string> signature(const Method& method,
                                   const std::function<std::string(const Type&)>& in) {
    std::vector<std::string> items;
    for (const Field& param : method.params)
        items.push_back(in(param.type) + " " + param.name);
    for (const Field& result : method.results)
        items.push_back(cppType(result.type) + "* " + result.name);
    return items;
}

std::string client(const Interface& interface) {
    const std::string name = classStem(interface.name) + "Client";
    const std::string service = classStem(interface.name) + "Service";
    std::string text = "// Calls an object that answers " + interface.name + ".\n";
    text += "class " + name + " {\n  public:\n";
    text += "    " + name + "() = default;\n";
    text += "    // A reference to an object that answers " + interface.name +
            " (a wrong one fails\n    // every call with STATUS_BAD_INTERFACE).\n";
    text += "    explicit " + name +
            "(platform::sp<platform::IObject> object)\n"
            "        : mObject(std::move(object)) {}\n";
    text += "    // A service of this process that implements the interface.\n";
    text += "    template <typename Service>\n        requires std::is_base_of_v<" + service +
            ", Service>\n";
    text += "    " + name + "(const platform::sp<Service>& service) : mObject(service) {}\n\n";
    text += "    const platform::sp<platform::IObject>& object() const { return mObject; }\n";
    text += "    explicit operator bool() const { return static_cast<bool>(mObject); }\n";
    for (const Method& method : interface.methods) {
        text += "\n" + docComment(method.doc, "    ");
        std::vector<std::string> items = signature(method, clientParameter);
        items.push_back("const platform::CallOptions& options = {}");
        text += wrapped("    ", "[[nodiscard]] platform::status_t " + method.name + "(", items,
                        ") const;");
    }
    text += "\n    // Reads a reference from a parcel (null only when `nullable`).\n";
    text +=
        "    [[nodiscard]] static platform::status_t read(const platform::Parcel& parcel, "
        "bool nullable,\n                                                 " +
        name + "* out);\n";
    text += "\n  private:\n    platform::sp<platform::IObject> mObject;\n};\n\n";
    return text;
}

std::string record(const Record& record) {
    std::string text = docComment(record.doc, "");
    text += "struct " + record.name + " {\n";
    for (const Field& field : record.fields) {
        text += docComment(field.doc, "    ");
        const std::string initial = initialValue(field.type);
        text += "    " + cppType(field.type) + " " + field.name +
                (initial.empty() ? "" : " = " + initial) + ";\n";
    }
    text += "};\n";
    text += "[[nodiscard]] platform::status_t write" + record.name +
            "(platform::Parcel* parcel, const " + record.name + "& value);\n";
    text +=
        "// Fields that an older writer does not send keep their defaults; those a\n"
        "// newer one sends after them are skipped.\n";
    text += "[[nodiscard]] platform::status_t read" + record.name +
            "(const platform::Parcel& parcel, " + record.name + "* out);\n\n";
    return text;
}

// A union: a std::variant of its alternatives, in the order written.
std::string unionAlias(const Record& alternatives) {
    std::string text = docComment(alternatives.doc, "");
    std::string line = "// One of:";
    for (size_t i = 0; i < alternatives.fields.size(); i++) {
        const std::string item = alternatives.fields[i].name + " (" +
                                 cppType(alternatives.fields[i].type) + ")" +
                                 (i + 1 == alternatives.fields.size() ? "." : ",");
        if (line.size() + 1 + item.size() > 100) {
            text += line + "\n";
            line = "//";
        }
        line += " " + item;
    }
    text += line + "\n";
    std::vector<std::string> types;
    for (const Field& field : alternatives.fields)
        types.push_back(cppType(field.type));
    return text + wrapped("", "using " + alternatives.name + " = std::variant<", types, ">;");
}

std::string unionFunctions(const Record& alternatives) {
    const std::string& name = alternatives.name;
    std::string text = "[[nodiscard]] platform::status_t write" + name +
                       "(platform::Parcel* parcel, const " + name + "& value);\n";
    text +=
        "// Reads the alternative of the next item's type: STATUS_BAD_VALUE for an item\n"
        "// of another type, or none.\n";
    return text + "[[nodiscard]] platform::status_t read" + name +
           "(const platform::Parcel& parcel, " + name + "* out);\n\n";
}

std::string service(const Definition& definition, const Interface& interface) {
    const std::string name = classStem(interface.name) + "Service";
    std::string text = "// The base of a service that implements " + interface.name +
                       ": the calls arrive, checked,\n"
                       "// at its typed methods, on any worker thread, several at once.\n";
    text += "class " + name + " : public platform::LocalObject {\n  public:\n";
    text += "    " + name + "();\n\n  protected:\n";
    auto in = [&](const Type& type) { return serviceParameter(definition, type); };
    for (const Method& method : interface.methods) {
        text += docComment(method.doc, "    ");
        std::vector<std::string> items = signature(method, in);
        items.push_back("platform::ServiceCall& call");
        text += wrapped("    ", "[[nodiscard]] virtual platform::status_t " + method.name + "(",
                        items, ") = 0;");
    }
    text += "\n  private:\n";
    text +=
        "    platform::status_t onCall(uint32_t code, const platform::Parcel& data, "
        "platform::Parcel* reply,\n                              const "
        "platform::CallerIdentity& caller) final;\n"
        "    platform::status_t onOneWayCall(uint32_t code, const platform::Parcel& data,\n"
        "                                    const platform::CallerIdentity& caller) final;\n"
        "    platform::status_t serve(uint32_t code, const platform::Parcel& data, "
        "platform::Parcel* reply,\n                             platform::ServiceCall& call);\n";
    text += "    platform::status_t describe(platform::Parcel* reply) const final;\n";
    for (const Method& method : interface.methods) {
        text += wrapped(
            "    ", "platform::status_t " + codeConstant(method.name).replace(0, 1, "call") + "(",
            {"const platform::Parcel& data", "platform::Parcel* reply",
             "platform::ServiceCall& call"},
            ");");
    }
    return text + "};\n\n";
}

}  // namespace

std::string headerNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
    if (stem.size() > 4 && stem.ends_with(".ovi"))
        stem.resize(stem.size() - 4);
    return stem + ".ovi.h";
}

std::string generateHeader(const Definition& definition) {
    std::string text = "// Generated by orvex-ifgen from " + definition.path + ": do not edit.\n";
    text += docComment(definition.doc, "");
    text +=
        "#pragma once\n\n#include <cstdint>\n#include <optional>\n#include <type_traits>\n#include "
        "<utility>\n"
        "#include <variant>\n#include <vector>\n\n#include <platform/interface.h>\n\n";
    for (const Import& import : definition.imports)
        text += "#include \"" + headerNameOf(import.path) + "\"\n";
    text += definition.imports.empty() ? "" : "\n";
    text += "namespace " + definition.packageName("::") + " {\n\n";
    for (const Interface& interface : definition.interfaces)
        text += definitions(definition, interface);
    for (const Interface& interface : definition.interfaces)
        text += "class " + classStem(interface.name) + "Service;\n";
    for (const Interface& interface : definition.interfaces)
        text += "class " + classStem(interface.name) + "Client;\n";
    for (const Record& record : definition.records) {
        if (!record.isUnion)
            text += "struct " + record.name + ";\n";
    }
    text += "\n";
    for (const Record& each : definition.records) {
        if (each.isUnion)
            text += unionAlias(each) + "\n";
    }
    for (const Interface& interface : definition.interfaces)
        text += client(interface);
    for (const Record& each : definition.records)
        text += each.isUnion ? unionFunctions(each) : record(each);
    for (const Interface& interface : definition.interfaces)
        text += service(definition, interface);
    return text + "}  // namespace " + definition.packageName("::") + "\n";
}

}  // namespace ifgen
