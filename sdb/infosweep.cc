// The info questions ride on the same engine as the SDB sweep: the same
// bounds, and each question's answer read within its own time and size.
#include "sdb/infosweep.h"

#include <optional>

#include "sdb/dialer.h"

namespace dorvel::sdb {
namespace {

class asking final : public probeStep {
 public:
  asking(tvinfo::question q, std::optional<tvInfo>& out) : q_(std::move(q)), out_(out) {}
  short waitFor() const override { return q_.waitFor(); }
  clock::time_point until() const override { return q_.until(); }
  bool advance(int fd, short revents) override {
    if (q_.advance(fd, revents)) return true;
    out_ = std::move(q_.answer());
    return false;
  }

 private:
  tvinfo::question q_;
  std::optional<tvInfo>& out_;
};

}  // namespace

std::vector<tvInfo> askTVs(const std::vector<std::string>& candidates, std::uint16_t port,
                           const sweepLimits& limits, const tvinfo::infoLimits& info) {
  std::vector<std::optional<tvInfo>> answers(candidates.size());
  dialEach(candidates, port, limits, [&](std::size_t i, int fd) -> std::unique_ptr<probeStep> {
    tvinfo::question q(candidates[i], port, info);
    q.connected(fd);
    return std::make_unique<asking>(std::move(q), answers[i]);
  });
  std::vector<tvInfo> out;
  for (auto& a : answers)
    if (a) out.push_back(std::move(*a));
  return out;
}

}  // namespace dorvel::sdb
