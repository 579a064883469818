// typed-service: the service of typed.ovi, served as "typed" for the tests of
// generated code.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "typed.ovi.h"

using namespace platform;
using namespace orvex::typed;

namespace {

// Each method derives its results from its arguments in a simple way, so a test can tell from what
// comes back that every argument crossed intact.
class Typed : public TypedService {
  protected:
    // For example, 41 comes back as 42, c is inverted and d is halved.
    status_t scalars(int32_t a, int64_t b, bool c, double d, int32_t* a2, int64_t* b2, bool* c2,
                     double* d2, ServiceCall&) override {
        *a2 = a + 1;
        *b2 = b * 2;
        *c2 = !c;
        *d2 = d / 2;
        return STATUS_OK;
    }
    status_t text(const String16& s, const std::vector<uint8_t>& raw, String16* s2,
                  std::vector<uint8_t>* raw2, ServiceCall&) override {
        *s2 = s;
        s2->append(u'!');
        // The bytes come back reversed, so {1, 2, 3} returns as {3, 2, 1}.
        raw2->assign(raw.rbegin(), raw.rend());
        return STATUS_OK;
    }
    status_t bag(Bag in, Bag* back, ServiceCall&) override {
        // The buffer starts zeroed and at most 63 bytes are read into it, so the text always ends
        // with a NUL for String16.
        char bytes[64] = {};
        // pread at offset 0 reads from the start of the file whatever the descriptor's current
        // offset is.
        const ssize_t got = ::pread(in.file.get(), bytes, sizeof bytes - 1, 0);
        *back = std::move(in);
        // Only the label is replaced after the move, so the file and every other field return as
        // sent; a failed or empty read labels it "(unreadable)".
        back->label = String16(got > 0 ? bytes : "(unreadable)");
        return STATUS_OK;
    }
    status_t lists(const std::vector<int32_t>& numbers, const std::vector<String16>& words,
                   std::vector<int32_t>* doubled, ServiceCall&) override {
        for (const int32_t number : numbers)
            doubled->push_back(number * 2);
        // The word count is appended last, so {1, -2, 3} with two words gives {2, -4, 6, 2}.
        doubled->push_back(static_cast<int32_t>(words.size()));
        return STATUS_OK;
    }
    status_t callBack(ProbeClient probe, int32_t value, ProbeClient* same, ServiceCall&) override {
        // The probe is poked first; if that fails its status is returned and same is left unset.
        if (status_t status = probe.poke(value); status != STATUS_OK)
            return status;
        *same = std::move(probe);
        return STATUS_OK;
    }
    status_t maybe(const std::optional<String16>& text, std::optional<String16>* same,
                   ServiceCall&) override {
        *same = text;
        return STATUS_OK;
    }
    status_t refuse(const String16& message, ServiceCall& call) override {
        // The code and message reach the client as a service error rather than as a transport
        // failure.
        return call.fail(ITyped::REFUSED, message);
    }
    status_t sleep(int32_t ms, ServiceCall&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return STATUS_OK;
    }
    status_t poke(ServiceCall&) override {
        mPokes++;
        return STATUS_OK;
    }
    status_t pokes(int32_t* count, ServiceCall&) override {
        *count = mPokes.load();
        return STATUS_OK;
    }
    status_t counted(const std::vector<String16>& names, std::vector<String16>* reversed,
                     ServiceCall&) override {
        reversed->assign(names.rbegin(), names.rend());
        return STATUS_OK;
    }
    status_t pick(const Scalar& value, Scalar* same, ServiceCall&) override {
        *same = value;
        // Only an int32_t alternative is changed (doubled, 21 becomes 42); every other alternative
        // comes back as sent.
        if (auto* number = std::get_if<int32_t>(same))
            *number *= 2;
        return STATUS_OK;
    }
    status_t seal(const std::vector<uint8_t>& raw, std::vector<uint8_t>* sealed,
                  ServiceCall&) override {
        *sealed = raw;
        return STATUS_OK;
    }
    status_t tail(int32_t tag, const Parcel& items, int32_t* count, Parcel* after,
                  ServiceCall&) override {
        // Items are copied until none remain, with count holding how many were copied; a failed
        // copy returns its status at once.
        for (*count = 0; items.peekItem() != ParcelItem::None; ++*count) {
            if (status_t status = copyParcelItem(items, after); status != STATUS_OK)
                return status;
        }
        // The tag is written after all copied items, so it is the last item of after.
        return after->writeInt32(tag);
    }

  private:
    std::atomic<int32_t> mPokes{0};
};

}  // namespace

int main() {
    ServiceHost& host = ServiceHost::instance();
    if (host.addService(String16("typed"), sp<Typed>::make()) != STATUS_OK)
        return 1;
    return host.run() == STATUS_OK ? 0 : 1;
}
