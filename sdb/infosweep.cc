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

std::vector<std::vector<tvInfo>> askTVGroups(const std::vector<std::vector<std::string>>& groups,
                                             std::uint16_t port, const sweepLimits& limits,
                                             const tvinfo::infoLimits& info) {
  std::vector<std::vector<std::optional<tvInfo>>> answers(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) answers[g].resize(groups[g].size());
  dialGroups(groups, port, limits, [&](std::size_t g, std::size_t i, int fd) -> std::unique_ptr<probeStep> {
    tvinfo::question q(groups[g][i], port, info);
    q.connected(fd);
    return std::make_unique<asking>(std::move(q), answers[g][i]);
  });
  std::vector<std::vector<tvInfo>> out(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (auto& a : answers[g])
      if (a) out[g].push_back(std::move(*a));
  return out;
}

std::vector<tvInfo> askTVs(const std::vector<std::string>& candidates, std::uint16_t port,
                           const sweepLimits& limits, const tvinfo::infoLimits& info) {
  return std::move(askTVGroups({candidates}, port, limits, info).front());
}

}  // namespace dorvel::sdb
