// The "echo" sample service on the base generated from echo.ovi.
#include "echo_service.h"

#include <fcntl.h>

#include <string_view>

#include "echo.ovi.h"

namespace demo {

using namespace platform;

namespace {

using orvex::demo::IEcho;
// A build-time check that the header and the generated interface agree on the interface name and
// both codes.
static_assert(std::string_view(kEchoInterface) == IEcho::kName);
static_assert(kEchoCode == IEcho::kEcho && kEchoSamplesCode == IEcho::kSamples);

class Echo : public orvex::demo::EchoService {
  protected:
    // The copy's status is returned unchanged, so a tail that does not decode fails the call.
    status_t echo(const Parcel& items, Parcel* same, ServiceCall& /*call*/) override {
        return copyParcelItems(items, same);
    }

    // Each output shows one item type. For example, wide is 1 shifted left by 40, which is
    // 1099511627776, a value beyond 32 bits. Sealed carries the same two bytes as small.
    status_t samples(int64_t* wide, bool* flag, double* quarter, std::vector<uint8_t>* small,
                     std::vector<uint8_t>* sealed, UniqueFd* devNull, orvex::demo::Sizes* sizes,
                     ServiceCall& /*call*/) override {
        *wide = int64_t{1} << 40;
        *flag = true;
        *quarter = 0.25;
        *small = {0xCA, 0xFE};
        *sealed = *small;
        *devNull = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // The record pairs a name with a list, here the two numbers 4 and 64.
        sizes->name = String16("sizes");
        sizes->sizes = {4, 64};
        return STATUS_OK;
    }
};

}  // namespace

sp<LocalObject> makeEchoService() {
    return sp<LocalObject>(new Echo());
}

}  // namespace demo
