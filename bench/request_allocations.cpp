// SPDX-License-Identifier: MIT
// On the steady path a request allocates nothing: the session keeps what
// receiving needs, grows it when a larger answer comes and frees it at Close.
// The real library runs over the zero-cost libusb-0.1 (which allocates nothing
// itself once its answer is made), every allocation of the process counted.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "qlhid.h"
#include "zero_cost_usb.h"

namespace {

using qlhid::bench::allocation_count;
using qlhid::bench::live_heap_bytes;

ZeroCostConfigureFn configure_bus() {
    void *usb = dlopen("libusb-0.1.so.4", RTLD_NOW);
    return usb != nullptr ? reinterpret_cast<ZeroCostConfigureFn>(dlsym(usb, "zero_cost_configure"))
                          : nullptr;
}

struct Case {
    int packet;
    uint32_t small_answer;
    uint32_t large_answer;
};

TEST(RequestAllocations, RequestsAllocateNothingOnceTheSessionHoldsTheirBuffers) {
    const ZeroCostConfigureFn configure = configure_bus();
    ASSERT_NE(configure, nullptr) << "the zero-cost libusb-0.1 is not first on the library path";
    const Case cases[] = {{64, 64, 64 * 1024}, {1024, 64, 1024 * 1024}, {1024, 2000, 4000}};
    for (const Case &c : cases) {
        SCOPED_TRACE("packets of " + std::to_string(c.packet) + " bytes, answers of " +
                     std::to_string(c.small_answer) + " then " + std::to_string(c.large_answer));
        ZeroCostSetup setup{1, c.packet, c.packet, c.small_answer, 0};
        configure(&setup);
        ASSERT_EQ(QLHID_SetUsbBackend(QLHID_USB_LIBUSB_0_1), QLHID_SUCCESS);  // the zero-cost bus
        ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
        std::vector<uint8_t> answer(c.large_answer + 1);
        const int64_t live_before_open = live_heap_bytes();
        QLHID_Session *session = nullptr;
        ASSERT_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);

        auto request = [&] {
            auto length = static_cast<uint32_t>(answer.size());
            return QLHID_GetConfig(session, 5, answer.data(), &length);
        };
        // One request first, uncounted: the bus frames its new answer then.
        auto allocations_of = [&](int requests) {
            EXPECT_EQ(request(), QLHID_SUCCESS);
            const uint64_t before = allocation_count();
            for (int i = 0; i < requests; ++i) {
                EXPECT_EQ(request(), QLHID_SUCCESS);
            }
            return allocation_count() - before;
        };
        EXPECT_EQ(allocations_of(20), 0u) << "at the first answer size";

        setup.answer_bytes = c.large_answer;
        configure(&setup);
        EXPECT_EQ(allocations_of(20), 0u) << "at the larger answer size";
        setup.answer_bytes = c.small_answer;
        configure(&setup);
        EXPECT_EQ(allocations_of(20), 0u) << "a smaller answer fits what was grown";

        ASSERT_EQ(QLHID_Close(session), QLHID_SUCCESS);
        EXPECT_EQ(live_heap_bytes(), live_before_open) << "Close frees what the session held";
    }
}

}  // namespace
