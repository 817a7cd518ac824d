// SPDX-License-Identifier: MIT
#include "device/setup_calls.h"

namespace qlhid::sim::port {

namespace {

// Maps set-up calls to and from their words through one table, and decides how a module answers
// each call. setup_call_word() and setup_call_by_word() both scan kCalls, so the two directions
// agree. judge_setup() looks at the module's state, then at the forced results, then at the
// module's description, and the first that settles the call gives the verdict.
struct Named {
    SetupCall call;
    const char *word;
};

// A call added to SetupCall needs a row here, or it reads as "?" and no word finds it.
constexpr Named kCalls[] = {
    {SetupCall::kSetConfiguration, "setconfiguration"},
    {SetupCall::kClaim, "claim"},
    {SetupCall::kRelease, "release"},
    {SetupCall::kClose, "close"},
    {SetupCall::kDetach, "detach"},
};

}  // namespace

const char *setup_call_word(SetupCall call) {
    for (const Named &named : kCalls) {
        if (named.call == call) {
            return named.word;
        }
    }
    return "?";
}

// Matches the whole word, case included; for an unknown word *call keeps its old value.
bool setup_call_by_word(const std::string &word, SetupCall *call) {
    for (const Named &named : kCalls) {
        if (word == named.word) {
            *call = named.call;
            return true;
        }
    }
    return false;
}

std::optional<int> ForcedResults::forced(SetupCall call) const {
    const auto found = results_.find(call);
    if (found == results_.end()) {
        return std::nullopt;
    }
    return found->second;
}

SetupVerdict judge_setup(const Module &module, const ForcedResults &forced, SetupCall call,
                         int value, int *forced_result) {
    if (module.gone()) {
        return SetupVerdict::kGone;
    }
    // Tests whether a result is present, not what it is, so a forced 0 also counts.
    if (const std::optional<int> result = forced.forced(call)) {
        *forced_result = *result;
        return SetupVerdict::kForced;
    }
    const ModuleDescription &description = module.description();
    switch (call) {
        case SetupCall::kSetConfiguration:
            return value == description.configuration_value ? SetupVerdict::kAccepted
                                                            : SetupVerdict::kWrongValue;
        case SetupCall::kClaim:
        case SetupCall::kRelease:
            return value == description.interface_number ? SetupVerdict::kAccepted
                                                         : SetupVerdict::kWrongValue;
        case SetupCall::kClose:
        case SetupCall::kDetach:
            break;
    }
    return SetupVerdict::kAccepted;
}

}  // namespace qlhid::sim::port
