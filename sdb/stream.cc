#include "sdb/stream.h"

#include "sdb/packet.h"

namespace dorvel::sdb {

streamResult runService(connection& c, std::uint32_t localID, std::string_view service,
                        const onDataFunc& onData) {
  streamResult r;
  std::string open(service);
  open.push_back('\0');
  if (auto s = sendPacket(c, cmdOPEN, localID, 0, open); !s) {
    r.error = s.error();
    return r;
  }
  for (;;) {
    auto p = readPacket(c);
    if (!p) {
      r.error = p.error();
      return r;
    }
    if (p->arg1 != localID) continue;  // another stream's leftovers
    if (p->cmd == cmdWRTE) {
      if (p->payload.size() > maxStreamOutput - r.output.size()) {
        r.error = "TV'nin yanıtı çok uzun: 1 MiB sınırı aşıldı";
        return r;
      }
      r.output += p->payload;
      if (auto s = sendPacket(c, cmdOKAY, localID, p->arg0); !s) {
        r.error = s.error();
        return r;
      }
      if (onData) onData(r.output);
    } else if (p->cmd == cmdCLSE) {
      (void)sendPacket(c, cmdCLSE, localID, p->arg0);  // the stream is over either way
      return r;
    }
    // The OKAY that answers the OPEN and anything else: nothing to do.
  }
}

streamResult runShell(connection& c, std::uint32_t localID, std::string_view command) {
  std::string service = "shell:";
  service.append(command);
  return runService(c, localID, service);
}

std::expected<std::uint32_t, std::string> waitForOkay(connection& c, std::uint32_t localID) {
  for (;;) {
    auto p = readPacket(c);
    if (!p) return std::unexpected(p.error());
    if (p->arg1 != localID) continue;
    if (p->cmd == cmdOKAY) return p->arg0;
    if (p->cmd == cmdCLSE)
      return std::unexpected(std::string("TV SDB akışını beklenmedik şekilde kapattı"));
  }
}

}  // namespace dorvel::sdb
