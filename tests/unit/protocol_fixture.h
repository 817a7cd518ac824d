// SPDX-License-Identifier: MIT
// The fixture of the tests that drive the protocol functions directly: one
// standard module, opened, its session handed over as the library sees it.
#ifndef QLHID_TESTS_UNIT_PROTOCOL_FIXTURE_H
#define QLHID_TESTS_UNIT_PROTOCOL_FIXTURE_H

#include <gtest/gtest.h>

#include "bench.h"
#include "bench_test.h"
#include "model/module.h"
#include "standard_module.h"
#include "usb/session.h"

namespace qlhid {

class ProtocolFixture : public bench::BenchTest {
  protected:
    // The session is closed before the bench is reset, never after: a handle
    // left over from before a reset is stale.
    void TearDown() override {
        opened_.session.close();
        BenchTest::TearDown();
    }
    void fresh() {
        opened_.session.close();
        bench::reset();
    }
    // Opens a module with these packet sizes; the call log starts from here.
    DeviceSession *open_module(uint16_t in_size, uint16_t out_size) {
        opened_ = bench::open_standard_module(in_size, out_size);
        EXPECT_EQ(opened_.open_status, QLHID_SUCCESS);
        bench::clear_calls();
        return session_of(opened_.session.get());
    }
    sim::Module &module() { return *opened_.module; }
    QLHID_Session *opened_session() const { return opened_.session.get(); }

  private:
    bench::OpenedModule opened_;
};

}  // namespace qlhid

#endif
