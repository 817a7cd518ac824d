// SPDX-License-Identifier: MIT
// A captured exchange served again: the module's reactions come from the
// capture while the host writes what was captured.
#ifndef QLHID_SIM_REPLAY_SOURCE_H
#define QLHID_SIM_REPLAY_SOURCE_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/replay.h"
#include "model/module.h"

namespace qlhid::sim {

// Each host write is compared with the next captured write; while they agree,
// the write reports what the captured one did and the packets captured after
// it are offered (delays as captured, or none with `fast`). The first write
// that differs is reported (both byte strings) and ends the replay: the module
// then answers as it would without one, or never again with `strict`. Writes
// still take effect as usual.
struct ReplayOptions {
    bool fast = false;
    bool strict = false;
    // Called with each report as it is made (under the module's lock).
    std::function<void(const std::string &)> report;
};

class Replay final : public ReactionSource {
  public:
    Replay(const CapturedExchange &exchange, const ReplayOptions &options);

    bool serve(const uint8_t *data, size_t length, Served *served) override;
    bool silent_when_done() const override;

    // What the replay found, one line each; how many captured writes matched.
    std::vector<std::string> reports() const;
    size_t matched() const;
    size_t captured_writes() const;

  private:
    const CapturedExchange exchange_;
    const ReplayOptions options_;
    mutable std::mutex mutex_;
    size_t next_ = 0;
    std::vector<std::string> reports_;
};

// From now on `module` serves `exchange` (see ReplayOptions); the replay gives
// what it found.
std::shared_ptr<Replay> replay(Module &module, const CapturedExchange &exchange,
                               const ReplayOptions &options);

}  // namespace qlhid::sim

#endif
