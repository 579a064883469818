// The "activity" sample service on the base generated from activity.ovi.
#include "activity_service.h"

#include <string_view>

#include "activity.ovi.h"

namespace demo {

using namespace platform;

namespace {

using orvex::demo::IActivity;
// These checks tie the hand-written header's constants to the generated interface, so a mismatch
// between the two fails the build.
static_assert(std::string_view(kActivityInterface) == IActivity::kName);
static_assert(kActivityStart == IActivity::kStart);
static_assert(kIntentMaxCategories == IActivity::MAX_CATEGORIES);

// A field that may be absent, as the reply shows it.
String16 shown(const std::optional<String16>& value) {
    // An absent field is shown as the text "(null)". For example, a record with no uri replies
    // "data", "(null)".
    return value ? *value : String16("(null)");
}

// Each output is a label followed by the field's shown value, so the reply lists the fields in the
// record's order.
class Activity : public orvex::demo::ActivityService {
  protected:
    status_t start(const std::optional<String16>& action, const std::optional<String16>& uri,
                   const std::optional<String16>& type, int32_t launchFlags,
                   const std::optional<String16>& component,
                   const std::vector<String16>& categories, int32_t end, String16* actionLabel,
                   String16* actionShown, String16* uriLabel, String16* uriShown,
                   String16* typeLabel, String16* typeShown, String16* launchFlagsLabel,
                   int32_t* launchFlagsShown, String16* componentLabel, String16* componentShown,
                   String16* categoriesLabel, std::vector<String16>* categoriesShown,
                   ServiceCall& /*call*/) override {
        // The record must end with the i32 -1 terminator. Any other value rejects the whole call
        // before any output is filled.
        if (end != -1)
            return STATUS_BAD_VALUE;
        *actionLabel = String16("action");
        *actionShown = shown(action);
        *uriLabel = String16("data");
        *uriShown = shown(uri);
        *typeLabel = String16("type");
        *typeShown = shown(type);
        *launchFlagsLabel = String16("launchFlags");
        *launchFlagsShown = launchFlags;
        *componentLabel = String16("component");
        *componentShown = shown(component);
        *categoriesLabel = String16("categories");
        *categoriesShown = categories;
        // Categories are copied as they came. Their count is carried by the vector, and the reply
        // writes it as i32 N before the names.
        return STATUS_OK;
    }
};

}  // namespace

// The caller owns the object through the strong pointer. Callers see only LocalObject.
sp<LocalObject> makeActivityService() {
    return sp<LocalObject>(new Activity());
}

}  // namespace demo
