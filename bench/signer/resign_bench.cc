// resignWGT on the stand-in package against the floor of the same work done
// by zlib alone: inflate every entry, deflate it again at level 5, nothing
// else. Besides Google Benchmark's table it prints the ratio of the two
// (best of several interleaved rounds) and the peak heap of one rewrite.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "heap_meter.h"
#include "signer/key.h"
#include "signer/resign_wgt.h"

namespace {

using dorvel::signer::privateKey;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct inputs {
  std::string package = readFile(std::string(DORVEL_SOURCE_DIR) + "/assets/DorvelSamsung.wgt");
  std::string caPem = readFile(std::string(DORVEL_SOURCE_DIR) + "/assets/vd_tizen_dev_public2.crt");
  std::string distributorPem = readFile(std::string(DORVEL_SOURCE_DIR) + "/testing/pki/distributor.crt");
  privateKey key = *dorvel::signer::newDistributorKey();
};

const inputs& in() {
  static const inputs i;
  return i;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// The floor: walk the central directory, inflate each entry, deflate it at
// level 5 into one output buffer.
std::size_t zlibFloor(const std::string& zip) {
  std::size_t eocd = zip.size() - 22;
  std::size_t count = le16(zip, eocd + 10);
  std::size_t at = le32(zip, eocd + 16);
  std::string out;
  out.reserve(zip.size() + 4096);
  std::string content;
  z_stream inf{}, def{};
  inflateInit2(&inf, -MAX_WBITS);
  deflateInit2(&def, 5, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t csize = le32(zip, at + 20), size = le32(zip, at + 24), local = le32(zip, at + 42);
    std::size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    content.resize(size);
    inflateReset(&inf);
    inf.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
    inf.avail_in = static_cast<uInt>(csize);
    inf.next_out = reinterpret_cast<Bytef*>(content.data());
    inf.avail_out = static_cast<uInt>(size);
    inflate(&inf, Z_FINISH);
    deflateReset(&def);
    std::size_t start = out.size(), room = deflateBound(&def, size);
    out.resize(start + room);
    def.next_in = reinterpret_cast<Bytef*>(content.data());
    def.avail_in = static_cast<uInt>(size);
    def.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    def.avail_out = static_cast<uInt>(room);
    deflate(&def, Z_FINISH);
    out.resize(start + room - def.avail_out);
  }
  inflateEnd(&inf);
  deflateEnd(&def);
  return out.size();
}

std::size_t resign() {
  const inputs& i = in();
  auto out = dorvel::signer::resignWGT(i.package, i.caPem, i.key.get(), i.distributorPem);
  if (!out) {
    std::fprintf(stderr, "resignWGT failed: %s\n", out.error().c_str());
    std::exit(1);
  }
  return out->size();
}

void BM_ResignWGT(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(resign());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in().package.size()));
}
BENCHMARK(BM_ResignWGT)->Unit(benchmark::kMillisecond);

void BM_ZlibFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zlibFloor(in().package));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in().package.size()));
}
BENCHMARK(BM_ZlibFloor)->Unit(benchmark::kMillisecond);

double threadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of this thread: on a shared machine, wall time mostly measures
// the neighbours.
template <typename F>
double seconds(F f) {
  double t = threadSeconds();
  f();
  return threadSeconds() - t;
}

// Best of interleaved rounds: both sides see the same machine load.
void summary() {
  double bestResign = 1e9, bestFloor = 1e9;
  for (int round = 0; round < 25; ++round) {
    bestResign = std::min(bestResign, seconds([] { benchmark::DoNotOptimize(resign()); }));
    bestFloor = std::min(bestFloor, seconds([] { benchmark::DoNotOptimize(zlibFloor(in().package)); }));
  }
  dorvel::bench::resetHeapPeak();
  std::size_t before = dorvel::bench::heapInUse();
  std::size_t outSize = resign();
  std::size_t peak = dorvel::bench::heapPeak() - before;
  std::printf("package %zu bytes, rewritten %zu bytes\n", in().package.size(), outSize);
  std::printf("best CPU time: resignWGT %.2f ms, zlib floor %.2f ms, ratio %.3f (goal <= 1.15)\n", bestResign * 1e3,
              bestFloor * 1e3, bestResign / bestFloor);
  std::printf("peak heap during one rewrite: %zu bytes (%.2f x the package)\n", peak,
              static_cast<double>(peak) / static_cast<double>(in().package.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  in();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}
