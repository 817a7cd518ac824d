// SPDX-License-Identifier: MIT
// The set-up calls a host passes on to a module's device (configuration,
// interface claim and release, close), their words in the device's event log
// and in the controls that force their results, and the rule by which the
// device answers them.
#ifndef QLHID_SIM_PORT_SETUP_CALLS_H
#define QLHID_SIM_PORT_SETUP_CALLS_H

#include <map>
#include <optional>
#include <string>

#include "model/module.h"

namespace qlhid::sim::port {

// kDetach: detaching a kernel driver from the interface (Linux hosts).
enum class SetupCall { kSetConfiguration, kClaim, kRelease, kClose, kDetach };

// "setconfiguration", "claim", "release", "close", "detach".
const char *setup_call_word(SetupCall call);
bool setup_call_by_word(const std::string &word, SetupCall *call);

// Results a test forces on set-up calls, in place of the device's own answer.
// Not synchronised: the host serialises the calls.
class ForcedResults {
  public:
    void force(SetupCall call, int result) { results_[call] = result; }
    std::optional<int> forced(SetupCall call) const;
    void clear() { results_.clear(); }

  private:
    std::map<SetupCall, int> results_;
};

// How the device answers a set-up call.
enum class SetupVerdict {
    kAccepted,
    kGone,        // the module has disappeared
    kForced,      // a forced result stands in for the answer
    kWrongValue,  // not the module's configuration value or interface number
};

// The verdict on `call` with `value` (configuration value or interface
// number; unused for close and detach): gone before forced before the module's
// own rule. A detach the module accepts is then up to the host's kernel driver.
// *forced_result is set for kForced.
SetupVerdict judge_setup(const Module &module, const ForcedResults &forced, SetupCall call,
                         int value, int *forced_result);

}  // namespace qlhid::sim::port

#endif
