// The intent record of `orvex call` through the real binary: the items the
// recorder received for each way of writing the key=value words.
#include "tool_harness.h"

namespace orvex::test {
namespace {

// The printed record: absent strings show as "i32 -1".
std::string record(const std::string& action, const std::string& data, const std::string& type,
                   int flags, const std::string& component,
                   const std::vector<std::string>& categories = {}) {
    auto text = [](const std::string& value) {
        // "-" marks an absent string, which the record carries as the int32 -1 null item.
        return value == "-" ? std::string("i32 -1") : "s16 \"" + value + "\"";
    };
    // Items follow record order: action, data, type, flags, component, category count, the
    // categories, then a closing -1. For example, record("a","-","-",0,"c") gives s16 "a", i32 -1,
    // i32 -1, i32 0, s16 "c", i32 0, i32 -1.
    std::string items = text(action) + ", " + text(data) + ", " + text(type) + ", i32 " +
                        std::to_string(flags) + ", " + text(component) + ", i32 " +
                        std::to_string(categories.size());
    for (const std::string& category : categories)
        items += ", s16 \"" + category + "\"";
    // Every record ends with this i32 -1, after any categories.
    return items + ", i32 -1";
}

class IntentTest : public RecorderTest {
  protected:
    // Calls code 3 with "intent" followed by the words. It expects the reply to echo the items,
    // nothing on stderr, status 0, and exactly one new log line.
    void expectRecord(const std::vector<std::string>& words, const std::string& items) {
        std::vector<std::string> args{"call", "rec", "3", "intent"};
        args.insert(args.end(), words.begin(), words.end());
        std::string before = log();
        RunResult r = orvex(args);
        EXPECT_EQ(r.out, resultLine(items)) << items;
        EXPECT_EQ(r.err, "") << items;
        EXPECT_EQ(r.status, 0) << items;
        EXPECT_EQ(log(), before + logLine(3, items));
    }
};

TEST_F(IntentTest, DefaultsWhenIntentIsTheLastWord) {
    // "intent" with no words after it gives the defaults for every field.
    expectRecord({}, record("-", "-", "-", 0, "-"));
}

TEST_F(IntentTest, EveryKeyInRecordOrder) {
    // The words are given out of order, but the record writes its fields in a fixed order.
    expectRecord({"component=org.x/.Main", "type=text/plain", "launchFlags=268435456",
                  "data=file:/tmp/a", "action=orvex.VIEW"},
                 record("orvex.VIEW", "file:/tmp/a", "text/plain", 268435456, "org.x/.Main"));
}

TEST_F(IntentTest, LaterWordWinsAndUnknownKeysAreConsumed) {
    // "flags" is not a record key and is consumed. "i32" and "5" are then also read as
    // keyless-value words of the record, so no i32 5 is sent.
    expectRecord({"action=first", "flags=3", "action=second", "i32", "5"},
                 record("second", "-", "-", 0, "-"));
    // A bare key with no value resets its field to the default.
    expectRecord({"action=set", "action"}, record("-", "-", "-", 0, "-"));
}

TEST_F(IntentTest, SplittingAtEquals) {
    // Splitting is strtok-like: "data=a=b" gives the value "a", and "type==x" treats the run of
    // '=' as one separator.
    expectRecord({"data=a=b"}, record("-", "a", "-", 0, "-"));
    // "=action" and "action=" both name the action key with no value, so the action stays absent.
    expectRecord({"=action"}, record("-", "-", "-", 0, "-"));
    expectRecord({"action="}, record("-", "-", "-", 0, "-"));
    expectRecord({"type==x"}, record("-", "-", "x", 0, "-"));
}

TEST_F(IntentTest, LaunchFlags) {
    expectRecord({"launchFlags=-5"}, record("-", "-", "-", -5, "-"));
    // "0x10" comes out as 0, so the number is read decimal-only and stops at the 'x'.
    expectRecord({"launchFlags=0x10"}, record("-", "-", "-", 0, "-"));
    // A bare launchFlags after a set value resets the flags to 0.
    expectRecord({"launchFlags=9", "launchFlags"}, record("-", "-", "-", 0, "-"));
}

TEST_F(IntentTest, Categories) {
    expectRecord({"categories=one"}, record("-", "-", "-", 0, "-", {"one"}));
    expectRecord({"categories=a,b,c"}, record("-", "-", "-", 0, "-", {"a", "b", "c"}));
    // Empty entries between, before and after commas are skipped.
    expectRecord({"categories=,a,,b,"}, record("-", "-", "-", 0, "-", {"a", "b"}));
    expectRecord({"categories=,,"}, record("-", "-", "-", 0, "-"));
    // A later categories word replaces the earlier list rather than adding to it.
    expectRecord({"categories=x,y", "categories=z"}, record("-", "-", "-", 0, "-", {"z"}));
    expectRecord({"categories=x,y", "categories"}, record("-", "-", "-", 0, "-"));

    std::vector<std::string> many;
    std::string list;
    // 40 entries, built as "cat0,cat1,..." with no trailing comma, check that the list has no
    // small fixed cap end to end.
    for (int i = 0; i < 40; ++i) {
        many.push_back("cat" + std::to_string(i));
        list += (i ? "," : "") + many.back();
    }
    expectRecord({"action=a", "categories=" + list, "component=c"},
                 record("a", "-", "-", 0, "c", many));
}

// A word with no key ends the record; the call command then reports it, still
// sends the call with the record, and asks for the usage text.
TEST_F(IntentTest, WordWithoutKeyEndsTheRecord) {
    // Each of these words has no key once the '=' runs are skipped, so each one ends the record.
    for (std::string stop : {"", "=", "=="}) {
        std::string before = log();
        RunResult r =
            orvex({"call", "rec", "3", "i32", "1", "intent", "action=x", stop, "i32", "2"});
        // The i32 1 written before "intent" comes first. The "i32 2" after the stop word never
        // reaches the parcel.
        std::string items = "i32 1, " + record("x", "-", "-", 0, "-");
        EXPECT_EQ(r.out, resultLine(items) + kUsage) << stop;
        EXPECT_EQ(r.err, "orvex: unknown option " + stop + "\n");
        EXPECT_EQ(r.status, 10) << stop;
        EXPECT_EQ(log(), before + logLine(3, items));
    }
}

TEST_F(IntentTest, TwoRecordsInOneCall) {
    // The second "intent" is read as a key of the first record.
    expectRecord({"action=a", "intent", "action=b"}, record("b", "-", "-", 0, "-"));
}

}  // namespace
}  // namespace orvex::test
