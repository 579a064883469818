// evolving-service-v1 and -v2: the service of evolving_v1.ovi or evolving_v2.ovi
// (EVOLVING_VERSION), served as "shapes".
#if EVOLVING_VERSION == 1
#include "evolving_v1.ovi.h"
#else
#include "evolving_v2.ovi.h"
#endif

using namespace platform;
using namespace orvex::evolving;

namespace {

// Shapes answers the calls on "shapes"; which methods it has depends on EVOLVING_VERSION, with
// grow only in version 2.
class Shapes : public ShapesService {
  protected:
    // Echoes the shape and reports this build's version, which a client of the other version
    // expects to be 3 minus its own.
    status_t echo(const Shape& shape, Shape* same, int32_t* version, ServiceCall&) override {
        *same = shape;
#if EVOLVING_VERSION == 2
        same->tags.push_back(String16("seen by version 2"));
#endif
        *version = EVOLVING_VERSION;
        return STATUS_OK;
    }
#if EVOLVING_VERSION == 2
    // Returns a copy with by added to sides, so 3 sides grown by 1 gives 4.
    status_t grow(const Shape& shape, int32_t by, Shape* bigger, ServiceCall&) override {
        *bigger = shape;
        bigger->sides += by;
        return STATUS_OK;
    }
#endif
};

}  // namespace

int main() {
    ServiceHost& host = ServiceHost::instance();
    // A failed registration exits with 1 before the host ever runs.
    if (host.addService(String16("shapes"), sp<Shapes>::make()) != STATUS_OK)
        return 1;
    return host.run() == STATUS_OK ? 0 : 1;
}
