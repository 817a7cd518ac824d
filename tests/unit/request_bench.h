// SPDX-License-Identifier: MIT
// What the tests of the request functions share: a session with one module on
// the bench, the messages the module received, and how a request used the
// session's lock and the virtual clock.
#ifndef QLHID_TESTS_UNIT_REQUEST_BENCH_H
#define QLHID_TESTS_UNIT_REQUEST_BENCH_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "common/last_error.h"
#include "model/module.h"
#include "protocol/receive.h"
#include "qlhid.h"
#include "standard_module.h"
#include "usb/registry.h"
#include "usb/session.h"

namespace qlhid::requests {

// An answer buffer with its length, filled with a marker so that an untouched
// buffer shows.
template <size_t kCapacity>
struct AnswerBuffer {
    uint8_t bytes[kCapacity];
    uint32_t length = kCapacity;
    AnswerBuffer() { std::memset(bytes, 0xA5, sizeof bytes); }
    std::string text() const { return std::string(reinterpret_cast<const char *>(bytes)); }
};

using Bytes = std::vector<uint8_t>;

// One message as the module received it.
struct Sent {
    uint16_t type = 0;
    Bytes data;
    bool operator==(const Sent &other) const { return type == other.type && data == other.data; }
};

inline std::ostream &operator<<(std::ostream &out, const Sent &sent) {
    out << "type " << sent.type << " [";
    for (size_t i = 0; i < sent.data.size(); ++i) {
        out << (i ? " " : "") << static_cast<int>(sent.data[i]);
    }
    return out << "]";
}

inline Bytes bytes_of(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The type-10 message of a "conf" block announcing `text_len` bytes of text.
inline Sent command_block(uint32_t command, uint32_t text_len = 0) {
    Sent sent{10, bytes_of("conf")};
    for (uint32_t field : {command, text_len}) {
        const Bytes encoded = le32(field);
        sent.data.insert(sent.data.end(), encoded.begin(), encoded.end());
    }
    return sent;
}

// What a command with a text sends: its block, then the text unless it is null.
inline std::vector<Sent> command_with_text(uint32_t command, const char *text) {
    if (text == nullptr) {
        return {command_block(command)};
    }
    const std::string body(text);
    return {command_block(command, static_cast<uint32_t>(body.size())), Sent{10, bytes_of(body)}};
}

// Runs what a session's first request runs before it is sent: the discard of
// what the module sent before the session.
inline void settle(QLHID_Session *handle) {
    SessionTurn turn(handle);
    ASSERT_NE(turn.session(), nullptr);
    ASSERT_EQ(DiscardLeftovers(turn.session(), session_deadline(*turn.session(), 1000)),
              QLHID_SUCCESS);
}

// How one call used the session's lock and the bus.
struct CallTrace {
    int32_t status = 0;
    uint32_t elapsed_ms = 0;  // on the virtual clock
    uint32_t lock_takes = 0;
    uint32_t locks_held_after = 0;
    size_t writes = 0;
    size_t reads = 0;
    bool every_transfer_under_lock = true;
};

// How a call is to have used the session's lock: left it free in any case;
// taken it once (a request's one turn) and then left it free; and, on top of
// that, made every transfer while holding it.
enum class LockUse { kLeftFree, kOneTurn, kOneTurnForEveryTransfer };

inline void expect_lock_use(const CallTrace &t, LockUse use) {
    EXPECT_EQ(t.locks_held_after, 0u) << "a lock is still held after the call";
    if (use != LockUse::kLeftFree) {
        EXPECT_EQ(t.lock_takes, 1u) << "the call's turns of the session's lock";
    }
    if (use == LockUse::kOneTurnForEveryTransfer) {
        EXPECT_TRUE(t.every_transfer_under_lock) << "a transfer was made without the lock";
    }
}

// A request function bound to its arguments, for tables of cases.
using Call = std::function<int32_t(QLHID_Session *)>;

class RequestTest : public bench::BenchTest {
  protected:
    // One module with the given packet sizes, opened, and what a session's
    // first request discards before it (what the module sent before the
    // session: here nothing) already discarded, so that each case shows its
    // request alone; the bench's counters start from here.
    void open(uint16_t in_size = 64, uint16_t out_size = 64) {
        opened_ = bench::OpenedModule{};
        bench::reset();
        opened_ = bench::open_standard_module(in_size, out_size);
        ASSERT_EQ(opened_.open_status, QLHID_SUCCESS);
        settle(session());
        forget();
    }
    // The same without the first request's discard run: the session as
    // QLHID_Open leaves it.
    void open_unsettled(uint16_t in_size = 64, uint16_t out_size = 64) {
        opened_ = bench::OpenedModule{};
        bench::reset();
        opened_ = bench::open_standard_module(in_size, out_size);
        ASSERT_EQ(opened_.open_status, QLHID_SUCCESS);
        forget();
    }
    // Closes the session and opens the same module again (what it had waiting
    // stays waiting).
    void reopen() {
        opened_.session.close();
        QLHID_Session *raw = nullptr;
        ASSERT_EQ(QLHID_Open(0, &raw), QLHID_SUCCESS);
        opened_.session = bench::ScopedSession(raw);
        forget();
    }
    void SetUp() override {
        BenchTest::SetUp();
        open();
    }
    void TearDown() override {
        opened_ = bench::OpenedModule{};
        BenchTest::TearDown();
    }

    QLHID_Session *session() const { return opened_.session.get(); }

    // `count` more standard modules on the bus after the opened one, which
    // stays (its session goes on working), found by a walk at indexes 1 to
    // `count`: the module opened is held by the fixture's session, and a
    // second session cannot claim it, as on a real bus.
    std::vector<std::shared_ptr<sim::Module>> attach_beside(size_t count) {
        std::vector<std::shared_ptr<sim::Module>> more;
        bench::Bus bus{{bench::module_device(opened_.module)}};
        for (size_t i = 0; i < count; ++i) {
            more.push_back(std::make_shared<sim::Module>(bench::standard_description()));
            bus.devices.push_back(bench::module_device(more.back()));
        }
        bench::set_busses({bus});
        EXPECT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);
        forget();
        return more;
    }
    sim::Module &module() const { return *opened_.module; }

    // Counters, captures and the call log start again from here.
    void forget() {
        bench::clear_calls();
        bench::clear_output();
        lock_takes_before_ = bench::lock_counters().takes;
        messages_before_ = module().messages().size();
    }

    // Messages the module received since forget().
    std::vector<Sent> sent() const {
        std::vector<Sent> result;
        const std::vector<sim::ReceivedMessage> all = module().messages();
        for (size_t i = messages_before_; i < all.size(); ++i) {
            result.push_back(Sent{all[i].type, all[i].data});
        }
        return result;
    }

    // Each refused call gives QLHID_ERROR_INVALID_PARAM and leaves no trace:
    // nothing sent or read, the lock not taken, the length as it was, nothing
    // printed. `length` is reset to `capacity` before each call.
    template <typename Cases>
    void expect_refused_without_a_trace(const Cases &cases, uint32_t &length, uint32_t capacity) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.label);
            length = capacity;
            clear_detail();
            const CallTrace t = trace(c.call);
            EXPECT_EQ(t.status, QLHID_ERROR_INVALID_PARAM);
            EXPECT_STRNE(QLHID_LastError(), "");  // every failing call leaves a detail
            EXPECT_EQ(t.writes + t.reads, 0u);
            EXPECT_EQ(t.lock_takes, 0u);
            EXPECT_EQ(length, capacity);
            EXPECT_EQ(bench::standard_output_text(), "");
        }
    }

    CallTrace trace(const Call &call) {
        forget();
        const uint32_t start = bench::clock_ms();
        CallTrace result;
        result.status = call(session());
        result.elapsed_ms = bench::clock_ms() - start;
        const bench::LockCounters locks = bench::lock_counters();
        result.lock_takes = locks.takes - lock_takes_before_;
        result.locks_held_after = locks.held;
        for (const bench::UsbCall &usb : bench::calls()) {
            const bool write = bench::is_write(usb);
            const bool read = bench::is_read(usb);
            result.writes += write;
            result.reads += read;
            if ((write || read) && !usb.lock_held) {
                result.every_transfer_under_lock = false;
            }
        }
        return result;
    }

  private:
    bench::OpenedModule opened_;
    uint32_t lock_takes_before_ = 0;
    size_t messages_before_ = 0;
};

}  // namespace qlhid::requests

#endif
