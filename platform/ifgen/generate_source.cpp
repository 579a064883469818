// The generated source: the client's calls, the service's dispatch with its
// checks, the records' and lists' readers and writers, and the definition text.
#include <set>

#include "cpp_types.h"
#include "generator.h"

namespace ifgen {

namespace {

constexpr const char* kOk = "platform::STATUS_OK";

// Every list and array type used anywhere, innermost first, each once.
void collectLists(const Type& type, std::vector<Type>* lists, std::set<std::string>* seen) {
    if (type.kind != Kind::List && type.kind != Kind::Array)
        return;
    collectLists(type.element[0], lists, seen);
    if (seen->insert(listName(type)).second)
        lists->push_back(type);
}

std::vector<Type> listTypes(const Definition& definition) {
    std::vector<Type> lists;
    std::set<std::string> seen;
    auto fields = [&](const std::vector<Field>& all) {
        for (const Field& field : all)
            collectLists(field.type, &lists, &seen);
    };
    for (const Record& record : definition.records)
        fields(record.fields);
    for (const Interface& interface : definition.interfaces) {
        for (const Method& method : interface.methods) {
            fields(method.params);
            fields(method.results);
        }
    }
    return lists;
}

// "    if (status == platform::STATUS_OK)\n        status = EXPR;\n"
std::string then(const std::string& indent, const std::string& expression) {
    return indent + "if (status == " + kOk + ")\n" + indent + "    status = " + expression + ";\n";
}

// Steps that each run when those before them succeeded: the first declares
// `status`, the others are then().
class Chain {
  public:
    void add(const std::string& expression) {
        mText += mText.empty() ? "    platform::status_t status = " + expression + ";\n"
                               : then("    ", expression);
    }
    bool empty() const { return mText.empty(); }
    const std::string& text() const { return mText; }

  private:
    std::string mText;
};

std::string lowerFirst(std::string name) {
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

std::string tokenName(const Interface& interface) {
    return lowerFirst(classStem(interface.name)) + "Token()";
}

std::string listDeclarations(const Type& list) {
    const std::string name = listName(list);
    const std::string type = cppType(list);
    return wrapped("", "platform::status_t write" + name + "(",
                   {"platform::Parcel* parcel", "const " + type + "& items"}, ");") +
           wrapped("", "platform::status_t read" + name + "(",
                   {"const platform::Parcel& parcel", type + "* out"}, ");");
}

// An array: an Int32 count, refused when negative or above the bound before any
// item is read, then the items.
std::string arrayBodies(const Type& array) {
    const Type& element = array.element[0];
    const std::string name = listName(array);
    const std::string bound = std::to_string(array.bound);
    std::string text =
        wrapped("", "platform::status_t write" + name + "(",
                {"platform::Parcel* parcel", "const " + cppType(array) + "& items"}, ") {");
    text += "    if (items.size() > " + bound + "u)\n        return platform::STATUS_TOO_LARGE;\n";
    text +=
        "    platform::status_t status = parcel->writeInt32(static_cast<int32_t>(items.size()));\n";
    text += "    for (size_t i = 0; i < items.size() && status == " + std::string(kOk) + "; i++)\n";
    text += "        status = " + writeExpression(element, "parcel", "items[i]") + ";\n";
    text += "    return status;\n}\n\n";

    text += wrapped("", "platform::status_t read" + name + "(",
                    {"const platform::Parcel& parcel", cppType(array) + "* out"}, ") {");
    text += "    const size_t position = parcel.readPosition();\n";
    text += "    int32_t count = 0;\n";
    text += "    platform::status_t status = parcel.readInt32(&count);\n";
    text += "    if (status != " + std::string(kOk) + ")\n        return status;\n";
    text += "    if (count < 0 || count > " + bound + ") {\n";
    text += "        parcel.setReadPosition(position);\n";
    text += "        return platform::STATUS_BAD_VALUE;\n    }\n";
    text += "    out->clear();\n";
    text += "    for (int32_t i = 0; i < count && status == " + std::string(kOk) + "; i++) {\n";
    text += "        " + cppType(element) + " item{};\n";
    text += "        status = " + readExpression(element, "parcel", "&item") + ";\n";
    text += "        if (status == " + std::string(kOk) + ")\n";
    text += "            out->push_back(std::move(item));\n    }\n";
    return text + "    return status;\n}\n\n";
}

std::string listBodies(const Type& list) {
    if (list.kind == Kind::Array)
        return arrayBodies(list);
    const Type& element = list.element[0];
    const std::string name = listName(list);
    std::string text =
        wrapped("", "platform::status_t write" + name + "(",
                {"platform::Parcel* parcel", "const " + cppType(list) + "& items"}, ") {");
    text += "    platform::status_t status = parcel->beginList(" + itemTag(element) + ");\n";
    text += "    for (size_t i = 0; i < items.size() && status == " + std::string(kOk) + "; i++)\n";
    text += "        status = " + writeExpression(element, "parcel", "items[i]") + ";\n";
    text += "    return status == " + std::string(kOk) + " ? parcel->endList() : status;\n}\n\n";

    text += wrapped("", "platform::status_t read" + name + "(",
                    {"const platform::Parcel& parcel", cppType(list) + "* out"}, ") {");
    text += "    platform::ParcelItem type = platform::ParcelItem::None;\n";
    text += "    size_t count = 0;\n    platform::ParcelGroup group;\n";
    text += "    platform::status_t status = parcel.enterList(&type, &count, &group);\n";
    text += "    if (status != " + std::string(kOk) + ")\n        return status;\n";
    text += "    out->clear();\n";
    text += "    if (type != " + itemTag(element) + ")\n";
    text += "        status = platform::STATUS_BAD_TYPE;\n";
    text += "    else\n        out->resize(count);\n";
    text +=
        "    for (size_t i = 0; i < out->size() && status == " + std::string(kOk) + "; i++) {\n";
    if (element.kind == Kind::Bool) {
        // std::vector<bool> has no bool to point at
        text += "        bool item = false;\n";
        text += "        status = parcel.readBool(&item);\n";
        text += "        (*out)[i] = item;\n    }\n";
    } else {
        text +=
            "        status = " + readExpression(element, "parcel", "&(*out)[i]") + ";\n    }\n";
    }
    text += "    parcel.leaveGroup(group);\n    return status;\n}\n\n";
    return text;
}

// A union is written as its alternative, and read by the next item's type.
std::string unionBodies(const Record& alternatives) {
    const std::string& name = alternatives.name;
    std::string text = "platform::status_t write" + name + "(platform::Parcel* parcel, const " +
                       name + "& value) {\n    switch (value.index()) {\n";
    for (size_t i = 0; i < alternatives.fields.size(); i++) {
        const std::string index = std::to_string(i);
        text += "        case " + index + ":\n            return " +
                writeExpression(alternatives.fields[i].type, "parcel",
                                "std::get<" + index + ">(value)") +
                ";\n";
    }
    text += "        default:\n            return platform::STATUS_BAD_VALUE;\n    }\n}\n\n";

    text += "platform::status_t read" + name + "(const platform::Parcel& parcel, " + name +
            "* out) {\n    switch (parcel.peekItem()) {\n";
    for (size_t i = 0; i < alternatives.fields.size(); i++) {
        const Type& type = alternatives.fields[i].type;
        std::string read =
            readExpression(type, "parcel", "&out->emplace<" + std::to_string(i) + ">()");
        text += "        case " + itemTag(type) + ":\n            return " + read + ";\n";
    }
    text += "        default:\n            return platform::STATUS_BAD_VALUE;\n    }\n}\n\n";
    return text;
}

std::string recordBodies(const Definition& definition, const Record& record) {
    if (record.isUnion)
        return unionBodies(record);
    std::string text = "platform::status_t write" + record.name +
                       "(platform::Parcel* parcel, const " + record.name + "& value) {\n";
    text += "    platform::status_t status = parcel->beginRecord();\n";
    for (const Field& field : record.fields)
        text += then("    ", writeExpression(field.type, "parcel", "value." + field.name));
    text += "    return status == " + std::string(kOk) + " ? parcel->endRecord() : status;\n}\n\n";

    text += "platform::status_t read" + record.name + "(const platform::Parcel& parcel, " +
            record.name + "* out) {\n";
    text += "    platform::ParcelGroup group;\n";
    text += "    platform::status_t status = parcel.enterRecord(&group);\n";
    text += "    if (status != " + std::string(kOk) + ")\n        return status;\n";
    text += "    *out = " + record.name + "{};\n";
    for (const Field& field : record.fields) {
        std::string read = readExpression(field.type, "parcel", "&out->" + field.name);
        const Record* named = definition.recordOf(field.type);
        // A union refuses the end of the items; a record's end is where an older
        // writer stopped.
        if (field.type.kind == Kind::Record && named != nullptr && named->isUnion) {
            read.insert(0,
                        "parcel.peekItem() == platform::ParcelItem::None\n"
                        "                     ? platform::STATUS_NOT_ENOUGH_DATA\n"
                        "                     : ");
        }
        text += then("    ", read);
    }
    text += "    parcel.leaveGroup(group);\n";
    text += "    // An older writer's record ends before the fields it does not know.\n";
    text += "    return status == platform::STATUS_NOT_ENOUGH_DATA ? " + std::string(kOk) +
            " : status;\n}\n\n";
    return text;
}

std::string tokenFunction(const Interface& interface) {
    return "const platform::String16& " + tokenName(interface) +
           " {\n    static const platform::String16 token(" + interface.name +
           "::kName);\n    return token;\n}\n\n";
}

std::string clientMethod(const Interface& interface, const Method& method) {
    const std::string stem = classStem(interface.name);
    std::vector<std::string> items;
    for (const Field& param : method.params)
        items.push_back(clientParameter(param.type) + " " + param.name);
    for (const Field& result : method.results)
        items.push_back(cppType(result.type) + "* " + result.name);
    items.push_back("const platform::CallOptions& options");
    std::string text = wrapped("", "platform::status_t " + stem + "Client::" + method.name + "(",
                               items, ") const {");
    text += "    platform::Parcel data;\n";
    if (!method.oneWay)
        text += "    platform::Parcel reply;\n";
    Chain chain;
    chain.add("data.writeInterfaceToken(" + tokenName(interface) + ")");
    for (const Field& param : method.params)
        chain.add(writeExpression(param.type, "&data", param.name));
    const std::string code = interface.name + "::" + codeConstant(method.name);
    std::string invoke = "platform::invokeTyped(mObject.get(), " + code + ", data, " +
                         (method.oneWay ? "nullptr, platform::FLAG_ONEWAY" : "&reply, 0") + ",";
    // "        status = " comes before it, "options);" after
    invoke += 8 + 9 + invoke.size() + 10 > 100 ? "\n                                       options)"
                                               : " options)";
    chain.add(invoke);
    for (const Field& result : method.results)
        chain.add(readExpression(result.type, "reply", result.name));
    return text + chain.text() + "    return status;\n}\n\n";
}

std::string clientRead(const Interface& interface) {
    const std::string name = classStem(interface.name) + "Client";
    return wrapped("", "platform::status_t " + name + "::read(",
                   {"const platform::Parcel& parcel", "bool nullable", name + "* out"}, ") {") +
           "    platform::sp<platform::IObject> object;\n"
           "    const platform::status_t status = platform::readObjectReference(parcel, "
           "nullable, &object);\n    if (status == platform::STATUS_OK)\n        *out = " +
           name + "(std::move(object));\n    return status;\n}\n\n";
}

// The stub of one method: reads and checks the arguments, runs the typed method,
// writes its results.
std::string serviceStub(const Definition& definition, const Interface& interface,
                        const Method& method) {
    std::string text = wrapped(
        "",
        "platform::status_t " + classStem(interface.name) +
            "Service::" + codeConstant(method.name).replace(0, 1, "call") + "(",
        {"const platform::Parcel& data", "platform::Parcel* reply", "platform::ServiceCall& call"},
        ") {");
    if (method.results.empty())
        text += "    (void)reply;\n";
    auto local = [](const Field& field) {
        const std::string initial = initialValue(field.type);
        return "    " + cppType(field.type) + " " + field.name +
               (initial.empty() ? "" : " = " + initial) + ";\n";
    };
    // A `rest` parameter is the call's data itself, read on from there; a `rest`
    // result alone is the reply itself, one after others is appended to it.
    auto isRest = [](const Field& field) { return field.type.kind == Kind::Rest; };
    const bool restAlone = method.results.size() == 1 && isRest(method.results[0]);
    Chain arguments;
    for (const Field& param : method.params) {
        if (isRest(param)) {
            arguments.add("platform::expectNoMalformedTail(data)");
            continue;
        }
        text += local(param);
        arguments.add(readExpression(param.type, "data", "&" + param.name));
    }
    if (method.params.empty() || !isRest(method.params.back()))
        arguments.add("platform::expectEnd(data)");
    text += arguments.text();
    text += "    if (status != " + std::string(kOk) + ")\n        return status;\n";
    if (!restAlone) {
        for (const Field& result : method.results)
            text += local(result);
    }
    std::vector<std::string> items;
    for (const Field& param : method.params) {
        const bool byValue = ownsResources(definition, param.type);
        items.push_back(isRest(param) ? "data"
                        : byValue     ? "std::move(" + param.name + ")"
                                      : param.name);
    }
    for (const Field& result : method.results)
        items.push_back(restAlone ? "reply" : "&" + result.name);
    items.push_back("call");
    if (method.results.empty() || restAlone)
        return text + wrapped("    ", "return " + method.name + "(", items, ");") + "}\n\n";
    text += wrapped("    ", "status = " + method.name + "(", items, ");");
    for (const Field& result : method.results)
        text += then("    ", writeExpression(result.type, "reply", result.name));
    return text + "    return status;\n}\n\n";
}

std::string serviceBodies(const Definition& definition, const Interface& interface) {
    const std::string name = classStem(interface.name) + "Service";
    std::string text =
        name + "::" + name + "() : platform::LocalObject(" + tokenName(interface) + ") {}\n\n";
    text += wrapped("", "platform::status_t " + name + "::onCall(",
                    {"uint32_t code", "const platform::Parcel& data", "platform::Parcel* reply",
                     "const platform::CallerIdentity& caller"},
                    ") {");
    text += "    platform::ServiceCall call(caller);\n";
    text += "    return serve(code, data, reply, call);\n}\n\n";
    text += wrapped(
        "", "platform::status_t " + name + "::onOneWayCall(",
        {"uint32_t code", "const platform::Parcel& data", "const platform::CallerIdentity& caller"},
        ") {");
    text += "    platform::Parcel dropped;\n";
    text += "    platform::ServiceCall call(caller, true);\n";
    text += "    return serve(code, data, &dropped, call);\n}\n\n";
    text += wrapped("", "platform::status_t " + name + "::serve(",
                    {"uint32_t code", "const platform::Parcel& data", "platform::Parcel* reply",
                     "platform::ServiceCall& call"},
                    ") {");
    text += "    platform::status_t status = platform::STATUS_UNKNOWN_CODE;\n";
    text += "    switch (code) {\n";
    for (const Method& method : interface.methods) {
        text += "        case " + interface.name + "::" + codeConstant(method.name) + ":\n";
        text += "            status = " + codeConstant(method.name).replace(0, 1, "call") +
                "(data, reply, call);\n            break;\n";
    }
    text += "        default:\n            break;\n    }\n";
    text += "    if (status == platform::STATUS_SERVICE_ERROR && reply != nullptr)\n";
    text +=
        "        return platform::writeServiceError(reply, call.error().code, "
        "call.error().message);\n";
    text += "    return status;\n}\n\n";
    text += "platform::status_t " + name +
            "::describe(platform::Parcel* reply) const {\n"
            "    return platform::writeDefinition(reply, kDefinitionText);\n}\n\n";
    for (const Method& method : interface.methods)
        text += serviceStub(definition, interface, method);
    return text;
}

// The files `definition` imports, transitively, each once, depth first.
void appendImported(const Definition& definition, std::set<const Definition*>* seen,
                    std::string* text) {
    for (const Import& import : definition.imports) {
        if (import.file == nullptr || !seen->insert(import.file).second)
            continue;
        if (!text->empty() && text->back() != '\n')
            *text += '\n';
        *text += "// imported: " + cppStringLiteral(import.path) + "\n" + import.file->text;
        appendImported(*import.file, seen, text);
    }
}

std::string definitionText(const Definition& definition) {
    const std::string described = describeText(definition);
    std::string text = "// The text of " + definition.path +
                       (definition.imports.empty() ? "" : " and of the files it imports") +
                       ", which every service of it answers kDescribeCode with.\n"
                       "const char* const kDefinitionText =\n";
    size_t start = 0;
    while (start < described.size()) {
        size_t end = described.find('\n', start);
        end = end == std::string::npos ? described.size() : end + 1;
        text += "    " + cppStringLiteral(described.substr(start, end - start)) + "\n";
        start = end;
    }
    if (described.empty())
        text += "    \"\"\n";
    text.back() = ';';
    return text + "\n\n";
}

}  // namespace

std::string describeText(const Definition& definition) {
    std::string text = definition.text;
    std::set<const Definition*> seen{&definition};
    appendImported(definition, &seen, &text);
    return text;
}

size_t utf16Units(const std::string& text) {
    size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;  // a character past 0xFFFF takes two
    }
    return units;
}

std::string generateSource(const Definition& definition, const std::string& headerName) {
    const std::string package = definition.packageName("::");
    std::string text = "// Generated by orvex-ifgen from " + definition.path + ": do not edit.\n";
    text += "#include \"" + headerName + "\"\n\n";
    text += "namespace " + package + " {\n\nnamespace {\n\n";
    if (!definition.interfaces.empty())
        text += definitionText(definition);
    for (const Interface& interface : definition.interfaces)
        text += tokenFunction(interface);
    const std::vector<Type> lists = listTypes(definition);
    if (!lists.empty())
        text += "// The lists' readers and writers, defined after the records'.\n";
    for (const Type& list : lists)
        text += listDeclarations(list);
    text += (lists.empty() ? "" : "\n") + std::string("}  // namespace\n\n");
    for (const Record& record : definition.records)
        text += recordBodies(definition, record);
    if (!lists.empty()) {
        text += "namespace {\n\n";
        for (const Type& list : lists)
            text += listBodies(list);
        text += "}  // namespace\n\n";
    }
    for (const Interface& interface : definition.interfaces) {
        text += clientRead(interface);
        for (const Method& method : interface.methods)
            text += clientMethod(interface, method);
        text += serviceBodies(definition, interface);
    }
    return text + "}  // namespace " + package + "\n";
}

}  // namespace ifgen
