// A hostile TV's byte stream against the SDB client: the handshake, the
// banner, the DUID query with its fallback, the capability list, the file
// push with its verdict, the install output and the launch, all through the
// real dial and the real connection code over loopback.
//
// Input: the first byte picks the form of the rest. Odd: the rest is sent
// as it is. Even: the rest is a list of records that become packets, so the
// fuzzer reaches the stream logic without having to guess lengths:
//   op, arg0, arg1, n, then n payload bytes.
// op % 8: CNXN, OPEN, OKAY, WRTE, CLSE, a made-up command, a header that
// announces (just) too large a payload, or n raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/hostile_tv.h"
#include "sdb/capabilities.h"
#include "sdb/duid.h"
#include "sdb/install_steps.h"
#include "sdb/packet.h"
#include "sdb/probe.h"

namespace {

using namespace dorvel;

std::string packets(std::string_view in) {
  static constexpr std::uint32_t cmds[] = {sdb::cmdCNXN, sdb::cmdOPEN, sdb::cmdOKAY,
                                           sdb::cmdWRTE, sdb::cmdCLSE};
  std::string out;
  std::size_t i = 0;
  while (i + 4 <= in.size()) {
    const auto op = static_cast<unsigned char>(in[i]);
    const auto a0 = static_cast<unsigned char>(in[i + 1]);
    const auto a1 = static_cast<unsigned char>(in[i + 2]);
    std::size_t n = static_cast<unsigned char>(in[i + 3]);
    i += 4;
    n = std::min(n, in.size() - i);
    std::string_view payload = in.substr(i, n);
    i += n;
    switch (op % 8) {
      case 5:
        out += sdb::encodePacket(0x41414141u + op, a0, a1, payload);
        break;
      case 6: {
        // A header alone, announcing maxPayload or one byte more.
        std::string h = sdb::encodePacket(sdb::cmdWRTE, a0, a1, {});
        const std::uint32_t len = sdb::maxPayload + (a0 & 1);
        for (int k = 0; k < 4; ++k) h[12 + k] = static_cast<char>((len >> (8 * k)) & 0xFF);
        out += h;
        break;
      }
      case 7:
        out.append(payload);
        break;
      default:
        out += sdb::encodePacket(cmds[op % 8], a0, a1, payload);
    }
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static fuzz::hostileTV tv;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string stream = (data[0] & 1) != 0 ? std::string(in.substr(1)) : packets(in.substr(1));

  // The pure parsers on the same bytes.
  (void)sdb::parseCapabilities(stream);
  (void)sdb::sanitizeDUID(stream);
  (void)sdb::cleanBanner(stream);
  (void)sdb::isInstallOK(stream);
  if (auto m = sdb::lastInstallMarker(stream)) check(m->percent >= 75 && !m->digits.empty());

  // The DUID read may dial twice (a second try when the first connection
  // ends early), then the install dials once.
  tv.start(stream, 3);
  if (auto found = sdb::connectAndReadDUID("127.0.0.1", tv.port())) {
    check(!found->DUID.empty() && !found->Banner.empty());
  }
  const std::string package = "PK\x03\x04 stand-in package bytes";
  int last = 0;
  auto installed = sdb::pushInstallAndLaunch(
      "127.0.0.1", tv.port(), package, [&last](const std::string& stage, int percent, const std::string&) {
        check(!stage.empty() && percent >= 45);
        if (stage == "push") check(percent >= 52 && percent <= 72);
        last = percent;
      });
  if (installed) check(last == 100);
  tv.finish();
  return 0;
}
